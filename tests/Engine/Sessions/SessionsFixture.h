#pragma once

#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/Watchdog/Watchdog.h"
#include "support/Engine/EngineFixture.h"

namespace nimbrel::test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Optional;

/// Sessions on their own: the watchdog's timers do not run.
class SessionsFixture : public EngineFixture {
public:
    using enum ConnectionStatus;

    void apply() {
        configure(configuration);
        inside().watchdog.stopTimers();
    }

    std::size_t launches() const { return machine.processes->programs.size(); }
    std::string pathTo(std::string_view address) const { return machine.routes->pathTo(address); }
    Seconds timeToRetry(UUID id) const { return shown(id).nextAttempt.value() - queue.clock.now(); }

    /// From now on the program ignores SIGTERM, and no reject route may be added once it was told to end.
    void expectRejectRoutesBeforeTheEndOf(FakeProgram& program) {
        program.exitsOnTerminate = false;
        machine.routes->fault = [&program](FakeRoutes::Change change, const RouteSpec& spec) {
            if (change == FakeRoutes::Change::add && spec.isReject())
                EXPECT_FALSE(program.wasTerminated) << spec.description();
            return std::nullopt;
        };
    }

    NimbrelConfiguration configuration = sampleConfiguration();
    InternalProfile& office() { return configuration.profiles.front(); }
    ExitProfile& vps() { return configuration.exits.front(); }
};

} // namespace nimbrel::test
