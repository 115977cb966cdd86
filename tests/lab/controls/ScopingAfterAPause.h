#pragma once

#include <thread>

#include "Platform/Linux/ResolvedClient.h"
#include "controls/ForwardingSettings.h"

namespace nimbrel::lab {

/// The machine's scoping of the exit's DNS, which begins a moment after the engine has asked whether it may stand in
/// for the resolver: a resolver that goes or comes back meanwhile, as under a heavy load, is found so by the scoping
/// and not by the question.
class ExitDNSAfterAPause : public ForwardingExitDNS {
public:
    using ForwardingExitDNS::ForwardingExitDNS;

    bool mayStandInForResolver() final {
        bool answer = answerNow();
        std::this_thread::sleep_for(pause);
        return answer;
    }

protected:
    virtual bool answerNow() { return scoping.mayStandInForResolver(); }

private:
    /// Longer than resolved takes to go, and short beside the second over which changes of the network are gathered.
    static constexpr std::chrono::milliseconds pause{120};
};

/// The same pause, but the answer says whether resolved is away at the question, as the engine was told before: the
/// relay then has no domains of the sessions while the scoping names it in the file for a resolved that went
/// meanwhile.
class ExitDNSDecidedBeforeThePause final : public ExitDNSAfterAPause {
public:
    using ExitDNSAfterAPause::ExitDNSAfterAPause;

protected:
    bool answerNow() override { return scoping.mayStandInForResolver() && !ResolvedClient().isRunning(); }
};

using SettingsScopingAfterAPause = SettingsWithExitDNS<ExitDNSAfterAPause>;
using SettingsDecidingBeforeThePause = SettingsWithExitDNS<ExitDNSDecidedBeforeThePause>;

} // namespace nimbrel::lab
