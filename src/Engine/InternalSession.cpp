/*
 * Works out addresses on demand from the session's profile, what the gateway reported and the
 * recorded domain resolutions, and changes none of them. The fallbacks form a chain: farSide takes
 * the server from effectiveDNS or else asks tcpTarget, which falls back to firstHost.
 */
#include "Engine/InternalSession.h"

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Engine/Routing/RoutePlanner.h"

namespace nimbrel {

std::optional<IPv4Address> InternalSession::effectiveDNS() const {
    // A setting that does not parse counts as no choice, so the gateway's list is tried next.
    if (auto chosen = IPv4Address::parse(Text::trimBlanks(profile.dnsServer))) return chosen;
    if (gatewayAddresses && !gatewayAddresses->dnsServers.empty()) return gatewayAddresses->dnsServers.front();
    return std::nullopt;
}

std::optional<IPv4Address> InternalSession::farSide(const std::optional<PhysicalNetwork>& physical) const {
    auto dns = effectiveDNS();
    return dns && RoutePlanner::needsTunnelRoute(*dns, physical) ? dns : tcpTarget(profile);
}

std::vector<IPv4Address> InternalSession::resolvedAddresses() const {
    std::vector<IPv4Address> addresses;
    for (const DomainName& name : profile.domainNames()) {
        if (const DomainResolution* resolution = valueAt(domains, name)) append(addresses, resolution->addresses());
    }
    return uniqued(addresses);
}

std::optional<IPv4Address> tcpTarget(const InternalProfile& profile) {
    auto chosen = IPv4Address::parse(Text::trimBlanks(profile.tcpProbeAddress));
    return chosen ? chosen : firstHost(profile);
}

std::optional<IPv4Address> firstHost(const InternalProfile& profile) {
    auto networks = profile.networks();
    if (networks.empty()) return std::nullopt;
    IPv4Network first = networks.front();
    return IPv4Address(first.address().value + (first.isHost() ? 0 : 1));
}

} // namespace nimbrel
