#pragma once

#include "Engine/EngineContext.h"
#include "Engine/ExitSession.h"
#include "Engine/LogVerdict.h"
#include "Platform/DNSForwarding.h"

namespace nimbrel {

struct RelayAnswers {
    bool local = false;
    /// How long the exit's DNS took. Not asked when the relay itself is silent.
    std::optional<Seconds> upstream;
    /// What each of the relay's addresses had done before the probe and after it, the main one first.
    std::vector<DNSListenerWork> before;
    std::vector<DNSListenerWork> after;

    /// Blocks for up to 5 s.
    static RelayAnswers probe(DNSForwarding& relay, bool askUpstream = true);
    /// Whether the relay answers a probe within `limit`, or takes or answers datagrams beyond the probe at its main
    /// address while the probe waits: a flood that crowds the probe out does not make a relay that serves it silent.
    static bool serves(DNSForwarding& relay, Seconds limit);

    /// The main address took or answered datagrams beyond the probe's own while the probe waited: a flood may have
    /// crowded the probe out, but the relay is not dead.
    bool mainIsWorking() const;
    /// A datagram waited at a further address, the guests', before the probe and after it, and none was taken.
    std::optional<IPv4Address> stalledGuestListener() const;
};

/// Checks the way from the local DNS relay to the exit's servers. The relay is judged by its own work, as well as by
/// its answer to a probe. A relay that does no work is restarted on the sockets it holds, and given up when that does
/// not help; a relay given up is tried again at the next checks. All that it learns is kept in the session's record,
/// so an instance lives for one step only.
class RelayHealth {
public:
    RelayHealth(EngineContext& context, ExitSession& record) : engine(context), session(record) {}

    /// Returns at once.
    void checkExitDNS();
    /// For a relay given up: starts it again, and goes back to it once it answers. Returns at once.
    void retryGivenUpRelay();

private:
    using Judgement = void (RelayHealth::*)(const RelayAnswers&);

    void probe(bool askUpstream, Judgement judgement, ExitDNSMode during = ExitDNSMode::relay);
    /// Wraps the next step of the check, which is dropped when the exit has restarted or its DNS mode has changed.
    template <class Step>
    auto whileIn(ExitDNSMode mode, Step step);

    void judge(const RelayAnswers& answers);
    void judgeRestarted(const RelayAnswers& answers);
    void judgeRetried(const RelayAnswers& answers);
    void noteSilentUpstream();
    void restartExitDNS(const std::string& reason);
    void fallBackToDirectDNS(const std::optional<std::string>& startFailure);
    void reportHealthy() const;
    void reportBusy(const RelayAnswers& answers) const;
    void report(LogVerdict verdict, const std::string& result, const std::string& action) const;

    EngineContext& engine;
    ExitSession& session;
};

} // namespace nimbrel
