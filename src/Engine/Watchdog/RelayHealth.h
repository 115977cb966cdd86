#pragma once

#include "Engine/EngineContext.h"
#include "Engine/ExitSession.h"
#include "Engine/LogVerdict.h"

namespace nimbrel {

class DNSForwarding;

struct RelayAnswers {
    bool local = false;
    /// How long the exit's DNS took. Not asked when the relay itself is silent.
    std::optional<Seconds> upstream;

    /// Blocks for up to 5 s.
    static RelayAnswers probe(DNSForwarding& relay, bool askUpstream = true);
};

/// Checks the way from the local DNS relay to the exit's servers. A silent relay is restarted, and given up when that
/// does not help. All that it learns is kept in the session's record, so an instance lives for one step only.
class RelayHealth {
public:
    RelayHealth(EngineContext& context, ExitSession& record) : engine(context), session(record) {}

    /// Returns at once.
    void checkExitDNS();

private:
    using Judgement = void (RelayHealth::*)(const RelayAnswers&);

    void probe(bool askUpstream, Judgement judgement);
    /// Wraps the next step of the check, which is dropped when the exit has restarted or no longer relays.
    template <class Step>
    auto whileRelaying(Step step);

    void judge(const RelayAnswers& answers);
    void judgeRestarted(const RelayAnswers& answers);
    void noteSilentUpstream();
    void restartExitDNS();
    void fallBackToDirectDNS(const std::optional<std::string>& startFailure);
    void reportHealthy() const;
    void reportSilentRelay(const std::string& action) const;
    void report(LogVerdict verdict, const std::string& result, const std::string& action) const;

    EngineContext& engine;
    ExitSession& session;
};

} // namespace nimbrel
