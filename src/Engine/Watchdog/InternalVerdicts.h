#pragma once

#include "Engine/InternalSession.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/Routing/ReconcileReport.h"
#include "Engine/Watchdog/Finding.h"

/// What the checks of an internal session make of the facts. They change nothing.
namespace nimbrel::InternalVerdicts {

/// How often in a row a gateway that delivers nothing is dialled again.
inline constexpr int silentRestartLimit = 2;

Verdict blackhole(const InternalSession& session, const ReconcileReport& routes, std::size_t rejectsInstalled);
Verdict process(const InternalSession& session, const FortiClientBackend& backend);
Verdict tunnelIsUp(const InternalSession& session, Date now);
/// Without addresses there is no such interface.
Verdict tunnelInterface(const InternalSession& session, const std::optional<std::vector<IPv4Address>>& addresses);
Verdict profileRoutes(const InternalSession& session, const ReconcileReport& routes, bool interfaceHasAddress,
                      std::size_t installed);
Finding silentGateway(const InternalSession& session, Seconds connectedFor, std::uint64_t packetsSent);
Verdict resolverFiles(const InternalSession& session, const ResolverResult& resolvers,
                      const SplitDNSManaging& splitDNS);
/// A domain that has had no answer since before `silenceLimit` calls for a recovery.
Verdict dnsRefresh(const InternalSession& session, const std::vector<IPv4Address>& before, Date silenceLimit);
Verdict tcpProbe(const InternalSession& session);

} // namespace nimbrel::InternalVerdicts
