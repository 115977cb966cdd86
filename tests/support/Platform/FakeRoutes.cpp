#include "support/Platform/FakeRoutes.h"

#include "Base/Collections.h"
#include "Base/Match.h"

namespace nimbrel::test {

RouteSpec route(std::string_view destination, std::string_view target) {
    if (target == "reject") return {net(destination), RouteSpec::Reject{}};
    if (target == "standby") return {net(destination), RouteSpec::Standby{}};
    if (auto gateway = IPv4Address::parse(target)) return {net(destination), RouteSpec::Gateway{*gateway}};
    return {net(destination), RouteSpec::Interface{std::string(target)}};
}

std::string routeText(const RouteSpec& spec) {
    const std::string text = spec.description();
    return spec.destination.cidr() + text.substr(spec.destination.description().size());
}

KernelRoute FakeRoutes::kernelRoute(const RouteSpec& spec) const {
    using Kind = KernelRoute::Kind;
    KernelRoute entry = match(
        spec.target,
        [&](const RouteSpec::Interface& link) { return KernelRoute(spec.destination, Kind::link, link.name); },
        [&](const RouteSpec::Gateway& via) {
            return KernelRoute(spec.destination, Kind::gateway, gatewayInterface, via.address);
        },
        [&](RouteSpec::Reject) { return KernelRoute(spec.destination, Kind::reject, "lo0"); },
        [&](RouteSpec::Standby) {
            KernelRoute standby(spec.destination, Kind::reject, "lo0");
            standby.metric = RouteSpec::standbyMetric;
            return standby;
        });
    if (spec.destination == IPv4Network()) entry.label = "default";
    return entry;
}

std::optional<std::size_t> FakeRoutes::Level::positionOf(IPv4Network destination) const {
    auto found =
        std::ranges::lower_bound(sorted, destination, {}, [](const Entry& each) { return each.route.destination; });
    if (found == sorted.end() || found->route.destination != destination) return std::nullopt;
    return static_cast<std::size_t>(found - sorted.begin());
}

const FakeRoutes::Entry* FakeRoutes::Level::find(IPv4Network destination) const {
    if (const std::uint32_t* position = valueAt(addedAt, destination)) return &added[*position];
    auto position = positionOf(destination);
    return position && !isGone[*position] ? &sorted[*position] : nullptr;
}

FakeRoutes::Entry* FakeRoutes::Level::find(IPv4Network destination) {
    return const_cast<Entry*>(std::as_const(*this).find(destination));
}

bool FakeRoutes::Level::add(Entry entry) {
    if (find(entry.route.destination)) return false;
    addedAt.emplace(entry.route.destination, static_cast<std::uint32_t>(added.size()));
    added.push_back(std::move(entry));
    return true;
}

void FakeRoutes::Level::put(Entry entry) {
    if (Entry* present = find(entry.route.destination)) {
        *present = std::move(entry);
    } else {
        add(std::move(entry));
    }
}

bool FakeRoutes::Level::erase(IPv4Network destination) {
    if (auto found = addedAt.find(destination); found != addedAt.end()) {
        std::uint32_t position = found->second;
        addedAt.erase(found);
        if (position + 1 != added.size()) {
            added[position] = std::move(added.back());
            addedAt[added[position].route.destination] = position;
        }
        added.pop_back();
        return true;
    }
    auto position = positionOf(destination);
    if (!position || isGone[*position]) return false;
    isGone[*position] = true;
    ++goneCount;
    return true;
}

void FakeRoutes::Level::eraseIf(const std::function<bool(const Entry&)>& test) {
    settled();
    std::erase_if(sorted, test);
    isGone.assign(sorted.size(), false);
}

const std::vector<FakeRoutes::Entry>& FakeRoutes::Level::settled() {
    if (added.empty() && goneCount == 0) return sorted;
    std::vector<std::pair<IPv4Network, Entry*>> newcomers;
    newcomers.reserve(added.size());
    for (Entry& entry : added) newcomers.emplace_back(entry.route.destination, &entry);
    std::ranges::sort(newcomers, {}, [](const auto& each) { return each.first; });
    std::vector<Entry> merged;
    merged.reserve(sorted.size() - goneCount + added.size());
    auto newcomer = newcomers.begin();
    for (std::size_t position = 0; position < sorted.size(); ++position) {
        if (isGone[position]) continue;
        for (; newcomer != newcomers.end() && newcomer->first < sorted[position].route.destination; ++newcomer) {
            merged.push_back(std::move(*newcomer->second));
        }
        merged.push_back(std::move(sorted[position]));
    }
    for (; newcomer != newcomers.end(); ++newcomer) merged.push_back(std::move(*newcomer->second));
    sorted = std::move(merged);
    isGone.assign(sorted.size(), false);
    goneCount = 0;
    added.clear();
    addedAt.clear();
    return sorted;
}

void FakeRoutes::put(const RouteSpec& spec) {
    put(kernelRoute(spec));
}

void FakeRoutes::put(const KernelRoute& entry) {
    const std::lock_guard guard(lock);
    (entry.isStandby() ? standbys : entries).put(Entry{entry});
}

void FakeRoutes::putLeftover(const RouteSpec& spec) {
    const std::lock_guard guard(lock);
    (spec.isStandby() ? standbys : entries).put(Entry{kernelRoute(spec), true});
}

void FakeRoutes::erase(IPv4Network destination) {
    const std::lock_guard guard(lock);
    entries.erase(destination);
}

void FakeRoutes::eraseInterface(const std::string& interface) {
    const std::lock_guard guard(lock);
    entries.eraseIf([&](const Entry& entry) { return entry.route.interface == interface; });
}

RoutingTable FakeRoutes::snapshot() const {
    const std::lock_guard guard(lock);
    const std::vector<Entry>& routes = entries.settled();
    const std::vector<Entry>& beneath = standbys.settled();
    std::vector<KernelRoute> listed;
    listed.reserve(routes.size() + beneath.size());
    auto standby = beneath.begin();
    for (const Entry& entry : routes) {
        for (; standby != beneath.end() && standby->route.destination < entry.route.destination; ++standby)
            listed.push_back(standby->route);
        listed.push_back(entry.route);
    }
    for (; standby != beneath.end(); ++standby) listed.push_back(standby->route);
    return RoutingTable(std::move(listed));
}

bool FakeRoutes::contains(const RouteSpec& spec) const {
    const std::lock_guard guard(lock);
    const Entry* entry = (spec.isStandby() ? standbys : entries).find(spec.destination);
    return entry && entry->route.matches(spec);
}

std::vector<RouteSpec> FakeRoutes::specs() const {
    return mapped(snapshot().entries(),
                  [](const KernelRoute& entry) { return RouteSpec{entry.destination, entry.routeTarget()}; });
}

std::string FakeRoutes::pathTo(std::string_view address) const {
    const auto best = snapshot().bestMatch(ip(address));
    if (!best) return "nowhere";
    return best->isReject() ? "reject" : best->interface;
}

std::vector<std::string> FakeRoutes::takeChanges() {
    const std::lock_guard guard(lock);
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
    changes.emplace_back(change, spec);
    return failure;
}

RouteOperationResult FakeRoutes::add(const RouteSpec& spec) {
    if (auto failure = attempt(Change::add, spec)) return RouteOperationResult::failed(*failure);
    const std::lock_guard guard(lock);
    auto& level = spec.isStandby() ? standbys : entries;
    const bool added = level.add(Entry{kernelRoute(spec), true});
    return added ? RouteOperationResult::ok() : RouteOperationResult::exists();
}

RouteOperationResult FakeRoutes::remove(const RouteSpec& spec) {
    if (auto failure = attempt(Change::remove, spec)) return RouteOperationResult::failed(*failure);
    const std::lock_guard guard(lock);
    auto& level = spec.isStandby() ? standbys : entries;
    const Entry* entry = level.find(spec.destination);
    if (!entry || !entry->route.matches(spec)) return RouteOperationResult::notFound();
    level.erase(spec.destination);
    return RouteOperationResult::ok();
}

RouteManaging::UnadoptedRemoval FakeRoutes::removeUnadopted(const std::vector<RouteSpec>& keeping) {
    const std::lock_guard guard(lock);
    UnadoptedRemoval removal;
    auto isStray = [&](const Entry& each) {
        const RouteSpec spec{each.route.destination, each.route.routeTarget()};
        if (!marksOwnRoutes || !each.isOurs || nimbrel::contains(keeping, spec)) return false;
        if (fault && fault(Change::remove, spec)) {
            removal.left.push_back(spec);
            return false;
        }
        removal.notes.push_back(spec.description());
        return true;
    };
    entries.eraseIf(isStray);
    standbys.eraseIf(isStray);
    return removal;
}

RouteManaging::BatchResults FakeRoutes::addBatch(const std::vector<RouteSpec>& batch) {
    if (!hasBatches) return std::nullopt;
    return mapped(batch, [this](const RouteSpec& spec) { return add(spec); });
}

RouteManaging::BatchResults FakeRoutes::deleteBatch(const std::vector<RouteSpec>& batch) {
    if (!hasBatches) return std::nullopt;
    return mapped(batch, [this](const RouteSpec& spec) { return remove(spec); });
}

} // namespace nimbrel::test
