/*
 * Works out which physical network the machine uses from keys in the dynamic store. The active
 * services are put in the user's order, then each is turned into a network from its state and
 * setup keys, and the first one with a router wins. The overload that takes a SystemConfiguration
 * opens a store for a single query, while the other works on a handle the caller already has.
 * Nothing is kept between calls.
 */
#include "Platform/Mac/SystemConfigurationNetwork.h"

#include "Parsing/PhysicalInterface.h"
#include "Platform/InterfaceAddresses.h"

namespace nimbrel::SystemConfigurationNetwork {
namespace {

std::vector<std::string> activeServices(DynamicStore& store) {
    std::set<std::string> active;
    for (const std::string& key : store.keys("State:/Network/Service/[^/]+/IPv4")) {
        // A key such as State:/Network/Service/ABC/IPv4 splits into five pieces, with the ID ABC
        // at index 3.
        if (const auto pieces = Text::splitNonEmpty(key, '/'); pieces.size() == 5) active.insert(pieces[3]);
    }
    std::vector<std::string> ordered;
    for (const std::string& id : store.properties("Setup:/Network/Global/IPv4").list("ServiceOrder")) {
        // Erasing tells whether the ID was still in the set, so inactive services are skipped and
        // a repeated one is listed once. What then remains is active but missing from the order,
        // and goes last.
        if (active.erase(id) != 0) ordered.push_back(id);
    }
    append(ordered, active);
    return ordered;
}

std::optional<IPv4Subnet> firstUsableSubnet(const Properties& ipv4, const std::string& interface) {
    const auto addresses = ipv4.list("Addresses");
    const auto masks = ipv4.list("SubnetMasks");
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        const auto address = IPv4Address::parse(addresses[index]);
        if (!address || address->isLinkLocal() || address->isUnspecified() || address->isLoopback()) continue;
        // The two lists pair up by index. A missing or unreadable mask is looked up on the
        // interface, and if that gives no valid subnet either, the address stands alone as a /32.
        auto mask = index < masks.size() ? IPv4Address::parse(masks[index]) : std::nullopt;
        if (!mask) mask = InterfaceAddresses::netmask(interface, *address);
        const auto subnet = mask ? IPv4Subnet::fromNetmask(*address, *mask) : std::nullopt;
        return subnet.value_or(IPv4Subnet{*address, 32});
    }
    return std::nullopt;
}

std::vector<IPv4Address> dnsServers(const Properties& dns) {
    return compactMapped(dns.list("ServerAddresses"), IPv4Address::parse);
}

} // namespace

std::optional<PhysicalNetwork> physicalNetwork(SystemConfiguration& system) {
    const auto store = system.openStore("com.nimbrel.helper.network");
    return store ? physicalNetwork(*store) : std::nullopt;
}

std::optional<PhysicalNetwork> physicalNetwork(DynamicStore& store) {
    std::optional<PhysicalNetwork> withoutRouter;
    for (const std::string& id : activeServices(store)) {
        auto network = service(id, store);
        if (network && network->router) return network;
        // Keeps the first network without a router; an empty result leaves the slot open for the
        // next service.
        if (!withoutRouter) withoutRouter = std::move(network);
    }
    return withoutRouter;
}

std::optional<PhysicalNetwork> service(const std::string& id, DynamicStore& store) {
    const std::string state = "State:/Network/Service/" + id;
    const std::string setup = "Setup:/Network/Service/" + id;
    const Properties ipv4 = store.properties(state + "/IPv4");
    const std::string interface = ipv4.text("InterfaceName").value_or("");
    if (!PhysicalInterface::isPhysical(interface)) return std::nullopt;
    const auto subnet = firstUsableSubnet(ipv4, interface);
    if (!subnet) return std::nullopt;

    auto name = store.properties(setup).text("UserDefinedName");
    if (!name) name = store.properties(setup + "/Interface").text("UserDefinedName");
    // Servers under the setup key win over those under the state key, which are also returned
    // separately.
    const auto manualServers = dnsServers(store.properties(setup + "/DNS"));
    const auto dhcpServers = dnsServers(store.properties(state + "/DNS"));
    return PhysicalNetwork{
        .serviceID = id,
        .serviceName = name.value_or(interface),
        .interface = interface,
        .address = subnet->address,
        .subnet = *subnet,
        .router = IPv4Address::parse(ipv4.text("Router").value_or("")),
        .dnsServers = manualServers.empty() ? dhcpServers : manualServers,
        .dhcpDNSServers = dhcpServers,
    };
}

} // namespace nimbrel::SystemConfigurationNetwork
