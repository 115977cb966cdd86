/*
 * Answers network questions from fields that a test sets. DNS, ping and TCP first ask `answers`
 * whether the host can be reached, and then take their result from the fields. What counts as a
 * physical interface or a foreign full tunnel is decided by the real parsing code. Routes play no
 * part in whether a host answers.
 */
#include "support/Platform/FakeNetworkProbe.h"

#include "Base/Collections.h"
#include "Parsing/BSDRouteText.h"
#include "Parsing/PhysicalInterface.h"

namespace nimbrel::test {

PhysicalNetwork homeNetwork() {
    const IPv4Address address(192, 168, 1, 10);
    const IPv4Address router(192, 168, 1, 1);
    return {"service-1", "Wi-Fi", "en0", address, {address, 24}, router, {router}, {router}};
}

std::optional<std::vector<IPv4Address>> FakeNetworkProbe::interfaceAddresses(const std::string& interface) {
    // An entry here takes precedence over the physical network, even for en0. An empty list means
    // an interface without addresses, while nothing means no such interface.
    if (const auto* addresses = valueAt(interfaces, interface)) return *addresses;
    if (physical && physical->interface == interface) return std::vector{physical->address};
    return std::nullopt;
}

std::optional<InterfaceTraffic> FakeNetworkProbe::interfaceTraffic(const std::string& interface) {
    const auto* counters = valueAt(traffic, interface);
    return counters ? std::optional(*counters) : std::nullopt;
}

DNSLookup FakeNetworkProbe::lookupA(const std::string& name, IPv4Address server,
                                    const std::optional<std::string>& interface, Seconds) {
    using Status = DNSLookup::Status;
    // Recorded before the outcome is known, so queries that time out are listed too.
    queries.withLock([&](auto& all) { all.push_back({name, server, interface}); });
    // Silence comes first: a known name still times out if the server or the interface is dead.
    if (!answers(server, interface)) return {name, server, Status::timeout};
    const auto* addresses = valueAt(names, name);
    if (!addresses) return {name, server, Status::nxdomain};
    // A name listed with no addresses exists but has no A record, unlike an unlisted one, which
    // gives `nxdomain`.
    if (addresses->empty()) return {name, server, Status::noAddresses};
    return {name, server, Status::ok, *addresses, ttl};
}

std::optional<double> FakeNetworkProbe::ping(IPv4Address address, const std::optional<std::string>& interface) {
    return answers(address, interface) ? std::optional(roundTrip) : std::nullopt;
}

bool FakeNetworkProbe::pingFits(IPv4Address address, int size, const std::string& interface, Seconds) {
    // The limit is inclusive: with a path MTU of 1500, size 1500 fits and 1501 does not.
    return answers(address, interface) && size <= pathMTU;
}

bool FakeNetworkProbe::tcpConnect(IPv4Address address, std::uint16_t, const std::optional<std::string>& interface,
                                  Seconds) {
    return answers(address, interface);
}

bool FakeNetworkProbe::isPhysicalInterface(const std::string& interface) {
    return PhysicalInterface::isPhysical(interface);
}

std::vector<KernelRoute> FakeNetworkProbe::foreignFullTunnel(const RoutingTable& table,
                                                             const std::set<std::string>& ourInterfaces) {
    return BSDRouteText::foreignFullTunnel(table.entries(), ourInterfaces);
}

bool FakeNetworkProbe::answers(IPv4Address host, const std::optional<std::string>& interface) const {
    // Without an interface, just the host's own silence counts; dead interfaces affect requests
    // that name them.
    return !silent.contains(host) && !(interface && deadInterfaces.contains(*interface));
}

} // namespace nimbrel::test
