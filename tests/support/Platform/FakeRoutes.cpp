/*
 * Models a kernel's routing table as two maps keyed by destination, `entries` for ordinary routes
 * and `standbys` beneath them, both guarded by one lock. `add` and `remove` first go through
 * `attempt`, which asks the fault hook and records the request, and then change the map that the
 * spec belongs to; batches call them route by route. `put`, `putLeftover` and the erasing methods
 * change the maps with neither hook nor record. Lookups and listings work on a `snapshot`, a
 * merged copy, and so hold the lock only while it is made.
 */
#include "support/Platform/FakeRoutes.h"

#include "Base/Collections.h"
#include "Base/Match.h"

namespace nimbrel::test {

// The two reserved words are tried first, then an address. Whatever else is given becomes an
// interface name, so a mistyped gateway raises no error here.
RouteSpec route(std::string_view destination, std::string_view target) {
    if (target == "reject") return {net(destination), RouteSpec::Reject{}};
    if (target == "standby") return {net(destination), RouteSpec::Standby{}};
    if (auto gateway = IPv4Address::parse(target)) return {net(destination), RouteSpec::Gateway{*gateway}};
    return {net(destination), RouteSpec::Interface{std::string(target)}};
}

// Cuts the destination's own description off the front of the text and puts the CIDR form in its
// place. This relies on a spec's description beginning with that of its destination.
std::string routeText(const RouteSpec& spec) {
    const std::string text = spec.description();
    return spec.destination.cidr() + text.substr(spec.destination.description().size());
}

KernelRoute FakeRoutes::kernelRoute(const RouteSpec& spec) const {
    using Kind = KernelRoute::Kind;
    std::optional<std::string> label;
    if (spec.destination == IPv4Network()) label = "default";
    return match(
        spec.target,
        [&](const RouteSpec::Interface& link) {
            return KernelRoute(spec.destination, Kind::link, link.name, std::nullopt, false, label);
        },
        [&](const RouteSpec::Gateway& via) {
            return KernelRoute(spec.destination, Kind::gateway, gatewayInterface, via.address, false, label);
        },
        [&](RouteSpec::Reject) {
            return KernelRoute(spec.destination, Kind::reject, "lo0", std::nullopt, false, label);
        },
        [&](RouteSpec::Standby) {
            // Differs from a plain reject route just in its metric.
            KernelRoute standby(spec.destination, Kind::reject, "lo0", std::nullopt, false, label);
            standby.metric = RouteSpec::standbyMetric;
            return standby;
        });
}

void FakeRoutes::put(const RouteSpec& spec) {
    put(kernelRoute(spec));
}

// Replaces what the same map held for the destination. The entry is not marked as ours, so
// `removeUnadopted` passes it by.
void FakeRoutes::put(const KernelRoute& entry) {
    const std::lock_guard guard(lock);
    (entry.isStandby() ? standbys : entries).insert_or_assign(entry.destination, Entry{entry});
}

// Marked as ours, which lets `removeUnadopted` find it once `marksOwnRoutes` is set.
void FakeRoutes::putLeftover(const RouteSpec& spec) {
    const std::lock_guard guard(lock);
    (spec.isStandby() ? standbys : entries).insert_or_assign(spec.destination, Entry{kernelRoute(spec), true});
}

void FakeRoutes::erase(IPv4Network destination) {
    const std::lock_guard guard(lock);
    // A standby for the same destination stays in its own map.
    entries.erase(destination);
}

void FakeRoutes::eraseInterface(const std::string& interface) {
    const std::lock_guard guard(lock);
    // Compares the recorded interface, so routes through a gateway go too when `gatewayInterface`
    // was this one as they were put in.
    std::erase_if(entries, [&](const auto& entry) { return entry.second.route.interface == interface; });
}

RoutingTable FakeRoutes::snapshot() const {
    // The mutex is not recursive, so no caller may hold it already.
    const std::lock_guard guard(lock);
    std::vector<KernelRoute> listed;
    listed.reserve(entries.size() + standbys.size());
    auto standby = standbys.begin();
    for (const auto& [destination, entry] : entries) {
        // Merges two sorted maps. The strict comparison makes a standby wait until the entry for
        // the same destination is listed: entries A and C with standbys A and B give A, standby A,
        // standby B, C.
        for (; standby != standbys.end() && standby->first < destination; ++standby)
            listed.push_back(standby->second.route);
        listed.push_back(entry.route);
    }
    for (; standby != standbys.end(); ++standby) listed.push_back(standby->second.route);
    return RoutingTable(std::move(listed));
}

bool FakeRoutes::contains(const RouteSpec& spec) const {
    const std::lock_guard guard(lock);
    const Entry* entry = valueAt(spec.isStandby() ? standbys : entries, spec.destination);
    // The destination alone is not enough; a route there with another target does not count.
    return entry && entry->route.matches(spec);
}

std::vector<RouteSpec> FakeRoutes::specs() const {
    return mapped(snapshot().entries(),
                  [](const KernelRoute& entry) { return RouteSpec{entry.destination, entry.routeTarget()}; });
}

std::string FakeRoutes::pathTo(std::string_view address) const {
    const auto best = snapshot().bestMatch(ip(address));
    if (!best) return "nowhere";
    // Reject is tested first because such a route also carries an interface, "lo0".
    return best->isReject() ? "reject" : best->interface;
}

std::vector<std::string> FakeRoutes::takeChanges() {
    const std::lock_guard guard(lock);
    // The exchange empties the record, so each change is reported once.
    return mapped(std::exchange(changes, {}), [](const auto& each) {
        return (each.first == Change::add ? "add " : "delete ") + routeText(each.second);
    });
}

tl::expected<RoutingTable, std::string> FakeRoutes::table() {
    if (isUnreadable) return tl::unexpected<std::string>("the table is unreadable");
    return snapshot();
}

std::optional<RouteLookup> FakeRoutes::lookup(IPv4Address address) {
    return isUnreadable ? std::nullopt : snapshot().lookup(address);
}

std::optional<std::string> FakeRoutes::attempt(Change change, const RouteSpec& spec) {
    // Asked outside the lock, so that it may look at the table.
    auto failure = fault ? fault(change, spec) : std::nullopt;
    const std::lock_guard guard(lock);
    // Recorded whether or not the fault struck, and before the table is consulted, so adding a
    // route that exists still leaves an "add" line.
    changes.emplace_back(change, spec);
    return failure;
}

RouteOperationResult FakeRoutes::add(const RouteSpec& spec) {
    if (auto failure = attempt(Change::add, spec)) return RouteOperationResult::failed(*failure);
    const std::lock_guard guard(lock);
    auto& level = spec.isStandby() ? standbys : entries;
    // An occupied destination keeps its route whatever the target, and the caller hears that it
    // exists.
    const bool added = level.try_emplace(spec.destination, Entry{kernelRoute(spec), true}).second;
    return added ? RouteOperationResult::ok() : RouteOperationResult::exists();
}

RouteOperationResult FakeRoutes::remove(const RouteSpec& spec) {
    if (auto failure = attempt(Change::remove, spec)) return RouteOperationResult::failed(*failure);
    const std::lock_guard guard(lock);
    auto& level = spec.isStandby() ? standbys : entries;
    auto found = level.find(spec.destination);
    // The target must match as well, so a route that has since taken over the destination is left
    // alone.
    if (found == level.end() || !found->second.route.matches(spec)) return RouteOperationResult::notFound();
    level.erase(found);
    return RouteOperationResult::ok();
}

RouteManaging::UnadoptedRemoval FakeRoutes::removeUnadopted(const std::vector<RouteSpec>& keeping) {
    const std::lock_guard guard(lock);
    UnadoptedRemoval removal;
    auto isStray = [&](const auto& each) {
        const RouteSpec spec{each.first, each.second.route.routeTarget()};
        // Without `marksOwnRoutes` nothing is stray. The qualified name is needed because the
        // member `contains` hides the free function.
        if (!marksOwnRoutes || !each.second.isOurs || nimbrel::contains(keeping, spec)) return false;
        if (fault && fault(Change::remove, spec)) {
            // A route whose removal the fault refuses stays in the table and is reported as left,
            // not in the notes.
            removal.left.push_back(spec);
            return false;
        }
        removal.notes.push_back(spec.description());
        return true;
    };
    std::erase_if(entries, isStray);
    std::erase_if(standbys, isStray);
    return removal;
}

RouteManaging::BatchResults FakeRoutes::addBatch(const std::vector<RouteSpec>& batch) {
    // No value means that there are no batches, as opposed to a list of results. In a batch that
    // runs, one failure does not stop the routes after it.
    if (!hasBatches) return std::nullopt;
    return mapped(batch, [this](const RouteSpec& spec) { return add(spec); });
}

RouteManaging::BatchResults FakeRoutes::deleteBatch(const std::vector<RouteSpec>& batch) {
    if (!hasBatches) return std::nullopt;
    return mapped(batch, [this](const RouteSpec& spec) { return remove(spec); });
}

} // namespace nimbrel::test
