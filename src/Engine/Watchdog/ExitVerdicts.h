#pragma once

#include "Engine/ExitSession.h"
#include "Engine/Routing/ReconcileReport.h"
#include "Engine/Watchdog/Finding.h"
#include "Net/DomainName.h"
#include "Platform/SplitDNSTexts.h"

/// What the checks of the exit make of the facts. They change nothing.
namespace nimbrel::ExitVerdicts {

bool isDirect(const RoutePurpose& purpose);
bool hasFreshHandshake(const ExitSession& session, Date now);

Verdict blackhole(const ExitSession& session, std::size_t rejectsInstalled);
/// Nothing when the direct list's routes and resolver files were in place and its domains resolve.
Verdict directFault(const ReconcileReport& routes, const std::vector<DomainName>& rewritten,
                    const std::vector<DomainName>& unresolved, const SplitDNSTexts& texts);
Verdict process(const ExitSession& session, const WireGuardDriving& driver);
Finding tunnelInterface(const std::string& interface, const std::vector<IPv4Address>& addresses,
                        const ReconcileReport& routes);
Verdict handshake(const ExitSession& session, Date now);
/// A tunnel whose handshakes go on while nothing comes out of it: its server sends what the tunnel carries to another
/// address than ours. Moves the session's mark of traffic on whenever something came. A tunnel that looks silent
/// first wants an echo through it (`trafficEcho`), and is judged only once that too has gone unanswered.
Verdict carriesSomething(ExitSession& session, std::optional<InterfaceTraffic> counters, Date now);

} // namespace nimbrel::ExitVerdicts
