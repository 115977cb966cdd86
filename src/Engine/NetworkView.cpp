/*
 * Answers what the engine needs to know about the network: whether the physical one has changed,
 * which interfaces are its own, and which DNS servers work outside the tunnels. Lookups over the
 * physical network are split in two: physicalLookup gathers the name, servers and interface from
 * the engine's state, and PhysicalLookup::resolve then needs only the probing object. Domains of
 * internal sessions go through the session's own DNS server instead, and their results are stored
 * in the session.
 */
#include "Engine/NetworkView.h"

#include "Base/Collections.h"
#include "Engine/LedgerFile.h"
#include "Engine/NameLookups.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Routing/RoutePlanner.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {

// Without a known physical network there is nothing to compare with, so the answer is no.
bool NetworkView::hasMoved() const {
    return physical && !physical->sameAttachment(engine.environment.network->physicalNetwork());
}

// If the table cannot be read, the earlier finding stays in force. Otherwise the table is handed
// back, so the caller can use the very one that was judged.
std::optional<RoutingTable> NetworkView::lookForForeignFullTunnel() {
    auto table = engine.environment.routes->table();
    if (!table) return std::nullopt;
    foreignFullTunnel = engine.environment.network->foreignFullTunnel(*table, ourInterfaces());
    return std::move(*table);
}

std::vector<std::string> NetworkView::foreignFullTunnelTexts() const {
    return mapped(foreignFullTunnel, [](const KernelRoute& route) { return route.label() + " → " + route.interface; });
}

// Collects interfaces from the sessions and also from the routes, because a route can name an
// interface that no session lists any more. Routes that could not be deleted count too; without
// them our own leftover could be taken for a foreign tunnel.
std::set<std::string> NetworkView::ourInterfaces() const {
    std::set<std::string> names;
    for (const auto& [id, session] : engine.sessions.internals) {
        if (session->tunnelInterface) names.insert(*session->tunnelInterface);
    }
    if (const auto& exit = engine.sessions.exit; exit && exit->utun) names.insert(*exit->utun);

    auto noteTarget = [&](const RouteSpec& spec) {
        if (const auto* interface = std::get_if<RouteSpec::Interface>(&spec.target)) names.insert(interface->name);
    };
    for (const auto& [spec, purpose] : engine.routes.reconciler.installed()) noteTarget(spec);
    std::ranges::for_each(engine.routes.reconciler.undeleted(), noteTarget);
    return names;
}

std::optional<std::vector<IPv4Address>> NetworkView::addressesOf(const std::optional<std::string>& interface) const {
    return interface ? engine.environment.network->interfaceAddresses(*interface) : std::nullopt;
}

bool NetworkView::hasAddress(const std::optional<std::string>& interface) const {
    auto addresses = addressesOf(interface);
    return addresses && !addresses->empty();
}

std::vector<IPv4Address> NetworkView::physicalDNS() const {
    if (!physical) return {};
    std::vector<IPv4Address> beforeExit;
    if (auto* saved = valueAt(engine.ledger.contents().dnsBackup, engine.environment.settings->adapterID(*physical))) {
        beforeExit = compactMapped(*saved, IPv4Address::parse);
    }
    std::vector<IPv4Address> inForce = physical->dnsServers;
    if (const auto& exit = engine.sessions.exit) {
        auto exitDNS = exit->profile.dnsAddresses();
        // Once the exit has applied its system settings, the whole list in force is dropped, as it
        // no longer speaks for the physical network. Before that, only servers that the exit's
        // profile names are removed.
        std::erase_if(inForce, [&](IPv4Address server) { return exit->systemApplied || contains(exitDNS, server); });
    }
    std::vector<IPv4Address> router;
    if (physical->router) router.push_back(*physical->router);

    for (std::vector<IPv4Address> servers : {beforeExit, inForce, physical->dhcpDNSServers, router}) {
        std::erase_if(servers, std::mem_fn(&IPv4Address::isLoopback));
        if (!servers.empty()) return servers;
    }
    return {};
}

tl::expected<IPv4Address, std::string> NetworkView::resolveViaPhysical(const std::string& host) const {
    return physicalLookup(host).resolve(*engine.environment.network);
}

// Either the outcome is decided here, by a literal address or an error, or the servers are not
// empty and the interface is set.
PhysicalLookup NetworkView::physicalLookup(const std::string& host) const {
    PhysicalLookup lookup{.name = Text::trimBlanks(host)};
    if (auto address = IPv4Address::parse(lookup.name)) {
        lookup.decided = *address;
    } else if (!physical) {
        lookup.decided = tl::unexpected(tr("нет физической сети (Wi-Fi или Ethernet)"));
    } else if (lookup.servers = physicalDNS(); lookup.servers.empty()) {
        lookup.decided = tl::unexpected(tr("у физической сети нет DNS"));
    } else {
        // The minimum keeps this from ever growing the list with empty addresses.
        lookup.servers.resize(std::min(lookup.servers.size(), NameLookups::serversTried));
        lookup.interface = physical->interface;
    }
    return lookup;
}

// A name that does not exist ends the search at once, while other failures move on to the next
// server. If the first server reports no addresses and the second stays silent, the error is still
// the missing IPv4 address, as the more telling of the two.
tl::expected<IPv4Address, std::string> PhysicalLookup::resolve(NetworkProbing& network) const {
    if (decided) return *decided;
    std::string problem = tr("DNS физической сети не ответил на %@", name);
    for (IPv4Address server : servers) {
        DNSLookup lookup = network.lookupA(name, server, interface, NameLookups::timeout);
        if (!lookup.addresses.empty()) return lookup.addresses.front();
        if (lookup.status == DNSLookup::Status::nxdomain) return tl::unexpected(tr("имя %@ не найдено", name));
        if (lookup.status == DNSLookup::Status::noAddresses) problem = tr("у имени %@ нет IPv4-адреса", name);
    }
    return tl::unexpected(problem);
}

// Does nothing until the session's routes are active and both its tunnel interface and a DNS
// server are known. It blocks while the lookups run.
void NetworkView::refreshInternalDomains(InternalSession& session, Refresh refresh) const {
    auto server = session.effectiveDNS();
    if (!session.routesActive || !session.tunnelInterface || !server) return;
    auto due = filtered(session.profile.domainNames(), [&](const DomainName& name) {
        const DomainResolution* known = valueAt(session.domains, name);
        // A name that has never been looked up is always due.
        return refresh == Refresh::now || !known || known->isDue(engine.scheduler.now());
    });
    if (due.empty()) return;

    NameLookups lookups{engine.environment.network, {*server}};
    // The queries are bound to the tunnel only if the server has to be reached through it;
    // otherwise no interface is forced.
    if (RoutePlanner::needsTunnelRoute(*server, physical)) lookups.interface = session.tunnelInterface;
    // Taken before any result is recorded, so that the new addresses are logged only when the list
    // as a whole has changed.
    auto before = session.resolvedAddresses();
    for (const auto& [name, lookup] : lookups.lookupAll(due)) {
        // The clock is read again here, since the lookups may have taken seconds. Failures are
        // recorded as well as answers.
        session.domains[name].record(lookup, engine.scheduler.now());
        if (lookup.status == DNSLookup::Status::ok) continue;
        engine.logs.connection(session.id, tr("Vodevov: %@ через %@: %@", name, *server, lookup.summary()));
    }
    if (auto after = session.resolvedAddresses(); after != before) {
        engine.logs.connection(session.id, tr("Vodevov: адреса доменов: %@", Text::join(after, ", ")));
    }
}

} // namespace nimbrel
