#pragma once

#include <gmock/gmock.h>

#include "Engine/EngineContext.h"
#include "Engine/SessionTable.h"
#include "Engine/SystemSettings/Ledger.h"
#include "Engine/TunnelEngine.h"
#include "Logging/LogCenter.h"
#include "support/Engine/FakeForwarder.h"
#include "support/Engine/FakeSharingNAT.h"
#include "support/Engine/FakeWireGuard.h"
#include "support/ManualQueue.h"
#include "support/Models/Samples.h"
#include "support/Platform/FakeMachine.h"
#include "support/TemporaryDirectory.h"
#include "support/Values.h"

namespace nimbrel::test {

/// A whole engine on a fake Mac. Its queue and its background work run on the test's thread, when the test says so.
/// The back end of internal sessions is the real one, reading what the test makes its program print.
class EngineFixture : public testing::Test {
public:
    /// Those of `sampleConfiguration()`.
    static constexpr UUID officeID = uuid(1);
    static constexpr UUID exitID = uuid(9);

    EngineFixture();
    ~EngineFixture() override;

    EngineEnvironment environment();
    /// Drops the engine as a crash would, and makes one that has not started.
    void crash();
    void start();
    void shutdown();
    /// Starts the engine if need be, and sends it the configuration with `sampleSecrets` for it.
    void configure(const NimbrelConfiguration& configuration = sampleConfiguration());

    /// Sends the request and runs all that is due.
    HelperResponse ask(HelperRequest request);
    /// The text of the failure; empty when the answer is `ok`.
    std::string refusal(HelperRequest request);
    void turnOn(UUID id);
    void turnOff(UUID id);

    /// The latest program of an internal session.
    FakeProgram& programOf(UUID id);
    /// Makes the session's program report its tunnel up, with the address 10.200.0.2 and the DNS server 10.200.0.53.
    void bringUpTunnel(UUID id, const std::string& interface = "ppp0");
    /// These turn it on and see it through to `connected`.
    void connectInternal(UUID id = officeID, const std::string& interface = "ppp0");
    void connectExit(UUID id = exitID);

    EngineContext& inside() { return engine->context(); }
    InternalSession& internalSession(UUID id = officeID);
    ExitSession& exitSession();
    /// As last published.
    SessionSnapshot shown(UUID id) const;

    /// Empty when there is no file.
    Ledger storedLedger() const;
    std::string connectionLog(UUID id) const;
    std::vector<WatchdogRecord> watchdogRecords() const;
    /// "OK | check | result | action" or "FAILED | …", for each record since the last call.
    std::vector<std::string> takeWatchdogLines();

    ManualQueue queue;
    FakeMachine machine;
    std::shared_ptr<FakeForwarder> forwarder = std::make_shared<FakeForwarder>();
    std::shared_ptr<FakeWireGuard> wireGuard = std::make_shared<FakeWireGuard>(machine, queue.clock);
    std::shared_ptr<FakeSharingNAT> sharingNAT = std::make_shared<FakeSharingNAT>();
    TemporaryDirectory logDirectory;
    LogCenter logs{logDirectory.path(), queue.clock, TimeZone::utc()};
    std::unique_ptr<TunnelEngine> engine;

private:
    std::string readLog(const std::string& name) const;
    void awaitConnected(UUID id);

    const AppLanguage languageBefore = L10n::current();
    std::size_t watchdogLinesTaken = 0;
};

} // namespace nimbrel::test
