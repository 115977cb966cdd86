#pragma once

#include <set>

#include "Base/Queue.h"
#include "Engine/EngineContext.h"
#include "Engine/ExitSession.h"
#include "Platform/DNSForwarding.h"

namespace nimbrel {

/// The exit's DNS addresses, for a message.
std::string exitDNSList(const ExitSession& session);
/// Where the system's queries are sent: to the relay, or straight to the exit's servers.
std::vector<IPv4Address> dnsServersForExit(const ExitSession& session);

/// Runs the local DNS relay for the exit and for the machines that share it.
class ExitDNS {
public:
    explicit ExitDNS(EngineContext& context) : engine(context) {}

    /// Chooses the relay if it is allowed and answers, else the exit's servers.
    void decideExitDNS(ExitSession& session);
    /// Starts the relay unless it runs, and points it at the exit. Gives why it could not listen.
    [[nodiscard]] std::optional<std::string> startRelay(const ExitSession& session);
    /// Without a tunnel the relay has no upstream, and answers only for the direct list.
    void pointRelayAt(const ExitSession& session) const;
    /// Sends each session's domains to its DNS through its tunnel, or nowhere while it has none; or no longer.
    void relaySessionDomains(bool relayed);
    /// Gives the relay the sessions' domains as they are now, while it has them.
    void syncSessionDomains();
    /// While the file names the relay in place of the resolver, the domains stay.
    void keepSessionDomains() { lingering.cancel(); }
    /// The file leads to the resolver: the domains go once a program that read it while it named the relay has asked
    /// again. After the file has just left the relay that is a while later; else at once, unless that while lasts.
    void dropSessionDomains(bool fileJustLeftTheRelay);
    void stopExitDNS();
    /// Makes the relay answer on the addresses of the shared networks, as they come and go.
    void syncSharedNetworkDNS();

private:
    EngineContext& engine;
    bool exitDNSRunning = false;
    bool sessionDomainsRelayed = false;
    /// What the relay was last given.
    std::vector<DNSDirectZones> relayedZones;
    /// Drops the sessions' domains once the file has led to the resolver for a while.
    WorkItem lingering;
    std::vector<IPv4Address> sharedDNSAddresses;
    /// Tried again by every pass, and reported once.
    std::set<IPv4Address> sharedDNSFailures;
};

} // namespace nimbrel
