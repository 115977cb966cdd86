#include "Engine/Routing/RouteReconciler.h"

#include "Base/Collections.h"
#include "Base/Concurrently.h"
#include "Base/Match.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

using Result = RouteOperationResult;
using Specs = std::vector<RouteSpec>;

constexpr std::size_t changesAtOnce = 8;

/// Makes a group of changes in the fastest way that the manager offers. Nothing when that is one by one.
RouteManaging::BatchResults changeTogether(RouteManaging& routes, const Specs& specs,
                                           RouteManaging::BatchResults (RouteManaging::*batch)(const Specs&),
                                           Result (RouteManaging::*single)(const RouteSpec&)) {
    if (specs.size() < 2) return std::nullopt;
    if (auto results = (routes.*batch)(specs); results && results->size() == specs.size()) return results;
    if (!routes.supportsConcurrentChanges()) return std::nullopt;
    return mappedConcurrently(specs, changesAtOnce, [&](const RouteSpec& spec) { return (routes.*single)(spec); });
}

std::vector<Result> deleteAll(RouteManaging& routes, const Specs& specs) {
    if (auto results = changeTogether(routes, specs, &RouteManaging::deleteBatch, &RouteManaging::remove)) {
        return std::move(*results);
    }
    return mapped(specs, [&](const RouteSpec& spec) { return routes.remove(spec); });
}

bool isGone(const Result& deletion) {
    return deletion.succeeded() || deletion.kind == Result::Kind::notFound;
}

Specs sorted(Specs specs) {
    std::ranges::sort(specs);
    return specs;
}

/// How the kernel lists a route of ours.
KernelRoute asListed(const RouteSpec& spec) {
    using Kind = KernelRoute::Kind;
    return match(
        spec.target, [&](const RouteSpec::Interface& to) { return KernelRoute(spec.destination, Kind::link, to.name); },
        [&](const RouteSpec::Gateway& to) { return KernelRoute(spec.destination, Kind::gateway, "", to.address); },
        [&](RouteSpec::Reject) { return KernelRoute(spec.destination, Kind::reject, ""); },
        [&](RouteSpec::Standby) {
            KernelRoute entry(spec.destination, Kind::reject, "");
            entry.metric = RouteSpec::standbyMetric;
            return entry;
        });
}

struct InstallOutcome {
    enum class Kind { failed, postponed, installed, replacedOwn, replacedForeign };

    Kind kind;
    std::string reason;

    static InstallOutcome of(const Result& result, IPv4Network destination, Kind onSuccess) {
        switch (result.kind) {
            case Result::Kind::ok: return {onSuccess};
            case Result::Kind::exists: return {Kind::failed, tr("адрес %@ занят другим маршрутом", destination)};
            case Result::Kind::notFound: return {Kind::failed, tr("маршрут не встал")};
            case Result::Kind::failed: break;
        }
        return {Kind::failed, result.reason};
    }

    bool succeeded() const { return kind != Kind::failed && kind != Kind::postponed; }
};

} // namespace

/// One reconciliation, against one snapshot of the table.
class RouteReconciler::Pass {
public:
    /// Without a table, our own record of the kernel stands in for it, and nothing is removed on its word.
    Pass(RouteReconciler& reconciler, const RoutingTable* listing)
        : routes(*reconciler.routes), own(reconciler.own), owed(reconciler.owed), table(listing ? *listing : assumed) {
        report.tableUnreadable = !listing;
        if (!listing) assumed = RoutingTable(mapped(own, [](const auto& route) { return asListed(route.first); }));
    }

    ReconcileReport run(const RoutePlan& plan, const PurposeTest& verify) && {
        // A route whose destination moves goes only after its successor is in, so that no packet slips out between.
        auto [stale, superseded] = unwanted(plan);
        remove(stale);
        addMissingTogether(plan, verify);
        for (std::size_t position = 0; position < plan.routes.size(); ++position) {
            bringAbout(plan.routes[position], position, verify);
        }
        retire(superseded);
        return std::move(report);
    }

private:
    using Outcome = InstallOutcome::Kind;

    /// Routes to delete.
    struct Doomed {
        Specs specs;
        /// Of routes whose records were dropped already, whether each was one of our direct routes. Empty when our
        /// records still hold them.
        std::vector<bool> wereDirect;
    };

    /// The routes that nothing wants, and those whose destination the plan gives another route.
    std::pair<Doomed, Specs> unwanted(const RoutePlan& plan) {
        // A sorted array of positions rather than a hash map: a large plan then costs one small block of memory, not
        // a node a route.
        std::vector<std::pair<IPv4Network, std::uint32_t>> planned;
        planned.reserve(plan.routes.size());
        for (std::size_t position = 0; position < plan.routes.size(); ++position) {
            const RouteSpec& spec = plan.routes[position].spec;
            planned.emplace_back(spec.destination, static_cast<std::uint32_t>(position));
            if (!report.tableUnreadable) owed.erase(spec);
        }
        std::ranges::sort(planned);
        noteRepeats(plan, planned);
        noteListed(plan, planned);
        auto targetAt = [&](const auto& each) -> const RouteSpec::Target& {
            return plan.routes[each.second].spec.target;
        };
        std::vector<std::pair<RouteSpec, bool>> stale;
        for (const RouteSpec& spec : owed) stale.emplace_back(spec, false);
        Specs superseded;
        ownedAt.assign(plan.routes.size(), nullptr);
        for (auto entry = own.begin(); entry != own.end();) {
            const RouteSpec& spec = entry->first;
            auto targets =
                std::ranges::equal_range(planned, spec.destination, {}, [](const auto& each) { return each.first; });
            auto same = std::ranges::find_if(targets, [&](const auto& each) { return targetAt(each) == spec.target; });
            if (same != targets.end()) {
                ownedAt[same->second] = &entry->second;
                ++entry;
            } else if (!targets.empty() && table.contains(spec)) {
                superseded.push_back(spec);
                ++entry;
            } else {
                // Whatever becomes of its deletion, a route that goes leaves our records, unless the table is
                // unknown. It leaves them here, in the order in which they are kept, rather than be sought in them
                // later in order of destination: in large records, each such search misses the cache.
                stale.emplace_back(spec, entry->second == RoutePurpose::direct());
                entry = report.tableUnreadable ? std::next(entry) : own.erase(entry);
            }
        }
        return {doomedOf(std::move(stale)), std::move(superseded)};
    }

    Doomed doomedOf(std::vector<std::pair<RouteSpec, bool>> stale) const {
        std::ranges::sort(stale, {}, &std::pair<RouteSpec, bool>::first);
        Doomed doomed;
        doomed.specs.reserve(stale.size());
        for (auto& [spec, wasDirect] : stale) {
            doomed.specs.push_back(std::move(spec));
            if (!report.tableUnreadable) doomed.wereDirect.push_back(wasDirect);
        }
        return doomed;
    }

    /// Marks the routes that an earlier position of the plan names already: those are added once, by the first.
    void noteRepeats(const RoutePlan& plan, const std::vector<std::pair<IPv4Network, std::uint32_t>>& planned) {
        repeated.assign(plan.routes.size(), false);
        for (auto route = planned.begin(); route != planned.end(); ++route) {
            for (auto earlier = route; earlier != planned.begin() && std::prev(earlier)->first == route->first;) {
                --earlier;
                if (plan.routes[earlier->second].spec.target == plan.routes[route->second].spec.target) {
                    repeated[route->second] = true;
                    break;
                }
            }
        }
    }

    /// Whether the table holds each route of the plan, found in one pass over both in order of destination.
    void noteListed(const RoutePlan& plan, const std::vector<std::pair<IPv4Network, std::uint32_t>>& planned) {
        std::vector<const RouteSpec*> byDestination =
            mapped(planned, [&](const auto& each) { return &plan.routes[each.second].spec; });
        std::vector<bool> held = table.containsEach(byDestination);
        listed.assign(plan.routes.size(), false);
        for (std::size_t index = 0; index < planned.size(); ++index) listed[planned[index].second] = held[index];
    }

    /// Our record of a planned route. A repeat is looked up anew, for its first may have been installed or dropped
    /// since the plan was compared with our routes.
    RoutePurpose* ownAt(const PlannedRoute& route, std::size_t position) {
        return repeated[position] ? valueAt(own, route.spec) : ownedAt[position];
    }

    /// Repairs too: a link that goes down takes every direct route with it.
    void addMissingTogether(const RoutePlan& plan, const PurposeTest& verify) {
        Specs missing;
        std::vector<std::uint32_t> positions;
        for (std::size_t position = 0; position < plan.routes.size(); ++position) {
            const PlannedRoute& route = plan.routes[position];
            if (repeated[position] || listed[position]) continue;
            if (ownedAt[position] && !verify(route.purpose)) continue;
            missing.push_back(route.spec);
            positions.push_back(static_cast<std::uint32_t>(position));
        }
        report.added.reserve(missing.size());
        auto results = changeTogether(routes, missing, &RouteManaging::addBatch, &RouteManaging::add);
        if (!results) return;
        addResults.resize(plan.routes.size());
        for (std::size_t index = 0; index < missing.size(); ++index) {
            addResults[positions[index]] = std::move((*results)[index]);
        }
    }

    void bringAbout(const PlannedRoute& route, std::size_t position, const PurposeTest& verify) {
        if (RoutePurpose* purpose = ownAt(route, position)) {
            *purpose = route.purpose;
            if (!listed[position] && verify(route.purpose)) install(route, position, report.repaired);
        } else if (listed[position]) {
            own.emplace(route.spec, route.purpose);
            ++report.adopted;
        } else if (route.spec.isStandby()) {
            // It stands beneath the destination's route and takes nothing from it.
            install(route, position, report.added);
        } else {
            Outcome outcome = install(route, position, report.added);
            outcomes.push_back({route.spec.destination, static_cast<std::uint32_t>(outcomes.size()), outcome});
        }
    }

    Outcome install(const PlannedRoute& route, std::size_t position, std::vector<PlannedRoute>& successes) {
        std::optional<Result> early;
        if (position < addResults.size()) early = std::exchange(addResults[position], std::nullopt);
        Result added = early ? std::move(*early) : routes.add(route.spec);
        InstallOutcome outcome = added.kind == Result::Kind::exists
                                     ? displaceOccupant(route)
                                     : InstallOutcome::of(added, route.spec.destination, Outcome::installed);
        if (outcome.succeeded()) {
            own.insert_or_assign(route.spec, route.purpose);
            owed.erase(route.spec);
            successes.push_back(route);
            if (outcome.kind == Outcome::replacedForeign) report.replacedForeign.push_back(route);
        } else if (outcome.kind == Outcome::failed) {
            own.erase(route.spec);
            report.failed.push_back({route, outcome.reason});
        }
        return outcome.kind;
    }

    bool isOurs(const KernelRoute& entry) const {
        for (const auto& target : {entry.routeTarget(), RouteSpec::Target(RouteSpec::Interface{entry.interface})}) {
            RouteSpec spec{entry.destination, target};
            if (entry.matches(spec) && (own.contains(spec) || owed.contains(spec))) return true;
        }
        return false;
    }

    InstallOutcome displaceOccupant(const PlannedRoute& route) {
        IPv4Network destination = route.spec.destination;
        bool mayReplaceForeign = route.purpose.mayReplaceForeign();
        // A standby and the route above it are no rivals: each competes only with its own level.
        auto occupants = filtered(table.entries(destination), [&](const KernelRoute& entry) {
            return entry.isStandby() == route.spec.isStandby();
        });
        auto ours = filtered(occupants, [&](const KernelRoute& entry) { return isOurs(entry); });
        if (!ours.empty()) {
            Result replaced = routes.replace(route.spec, mayReplaceForeign ? occupants : ours);
            return InstallOutcome::of(replaced, destination, Outcome::replacedOwn);
        }
        // The occupant may be the very route that is wanted; calling that a failure would stop a healthy session.
        if (report.tableUnreadable) return {Outcome::postponed};
        if (mayReplaceForeign) {
            return InstallOutcome::of(routes.replace(route.spec, occupants), destination, Outcome::replacedForeign);
        }
        std::string holder =
            occupants.empty() ? tr("другой маршрут") : occupants[0].gatewayLabel + " " + occupants[0].interface;
        return {Outcome::failed, tr("адрес %@ занят: %@", destination, holder)};
    }

    void retire(const Specs& superseded) {
        if (superseded.empty()) return;
        // Of a destination's new routes, the last one counts.
        std::ranges::sort(outcomes, {}, [](const NewRoute& each) { return std::pair(each.destination, each.turn); });
        auto successorOf = [&](IPv4Network destination) -> const Outcome* {
            auto found = std::ranges::equal_range(outcomes, destination, {}, &NewRoute::destination);
            return found.empty() ? nullptr : &found.back().outcome;
        };
        Specs needless;
        for (const RouteSpec& spec : superseded) {
            const Outcome* successor = successorOf(spec.destination);
            // A replacement takes the place of the route at its own level, never of the standby beneath it.
            if (successor && *successor == Outcome::replacedOwn && !spec.isStandby()) {
                forget(spec);
            } else if (!successor || *successor != Outcome::failed) {
                needless.push_back(spec);
            }
        }
        remove({std::move(needless)});
    }

    void remove(const Doomed& doomed) {
        if (report.tableUnreadable) return;
        const Specs& specs = doomed.specs;
        auto forgetAt = [&](std::size_t index) {
            if (doomed.wereDirect.empty()) return forget(specs[index]);
            dismiss(specs[index], doomed.wereDirect[index]);
        };
        report.removed.reserve(report.removed.size() + specs.size());
        Specs present;
        std::vector<std::uint32_t> presentAt;
        present.reserve(specs.size());
        presentAt.reserve(specs.size());
        std::vector<bool> held = listedOf(specs);
        for (std::size_t index = 0; index < specs.size(); ++index) {
            if (held[index]) {
                present.push_back(specs[index]);
                presentAt.push_back(static_cast<std::uint32_t>(index));
            } else {
                forgetAt(index);
            }
        }
        auto results = deleteAll(routes, present);
        for (std::size_t index = 0; index < present.size(); ++index) {
            if (isGone(results[index])) {
                forgetAt(presentAt[index]);
            } else {
                owe(present[index], results[index]);
            }
        }
    }

    /// Whether the table holds each; a list in order of destination is read beside the table in one pass.
    std::vector<bool> listedOf(const Specs& specs) const {
        if (!std::ranges::is_sorted(specs, {}, &RouteSpec::destination)) {
            return mapped(specs, [&](const RouteSpec& spec) { return table.contains(spec); });
        }
        return table.containsEach(mapped(specs, [](const RouteSpec& spec) { return &spec; }));
    }

    /// A route that would not go is deleted by a later pass.
    void owe(const RouteSpec& spec, const Result& result) {
        own.erase(spec);
        owed.insert(spec);
        bool stillThere = result.kind == Result::Kind::exists;
        report.failedRemovals.push_back({spec, stillThere ? tr("маршрут не снялся") : result.reason});
    }

    void forget(const RouteSpec& spec) {
        auto dropped = own.extract(spec);
        dismiss(spec, dropped && dropped.mapped() == RoutePurpose::direct());
    }

    /// Of a route that is gone and no longer in our records.
    void dismiss(const RouteSpec& spec, bool wasDirect) {
        if (wasDirect) report.noLongerDirect.push_back(spec.destination);
        owed.erase(spec);
        report.removed.push_back(spec);
    }

    RouteManaging& routes;
    std::unordered_map<RouteSpec, RoutePurpose>& own;
    std::unordered_set<RouteSpec>& owed;
    RoutingTable assumed;
    const RoutingTable& table;

    /// Of the plan's routes that the plan names before: those are added by their first.
    std::vector<bool> repeated;
    /// By position in the plan: whether the table holds the route, and our record of it when we have one.
    std::vector<bool> listed;
    std::vector<RoutePurpose*> ownedAt;
    /// By position in the plan, of the routes that were added together, until each is dealt with.
    std::vector<std::optional<Result>> addResults;
    struct NewRoute {
        IPv4Network destination;
        /// Its place among the new routes.
        std::uint32_t turn;
        Outcome outcome;
    };
    std::vector<NewRoute> outcomes;
    ReconcileReport report;
};

RouteReconciler::RouteReconciler(std::shared_ptr<RouteManaging> manager, const Specs& installed)
    : routes(std::move(manager)) {
    for (const RouteSpec& spec : installed) own.emplace(spec, RoutePurpose::direct());
}

ReconcileReport RouteReconciler::apply(const RoutePlan& plan, const RoutingTable* table, const PurposeTest& verify) {
    if (table) return Pass(*this, table).run(plan, verify);
    auto listing = routes->table();
    return Pass(*this, listing ? &*listing : nullptr).run(plan, verify);
}

Specs RouteReconciler::removeAll() {
    Specs specs = ledgerSpecs();
    own.clear();
    owed.clear();
    auto table = routes->table();
    if (!table) {
        retainUndeleted(specs);
        return {};
    }
    std::erase_if(specs, [&](const RouteSpec& spec) { return !table->contains(spec); });
    auto results = deleteAll(*routes, specs);
    Specs deleted;
    for (std::size_t index = 0; index < specs.size(); ++index) {
        if (results[index].succeeded()) deleted.push_back(specs[index]);
        if (!isGone(results[index])) owed.insert(specs[index]);
    }
    return deleted;
}

void RouteReconciler::retainUndeleted(const Specs& specs) {
    for (const RouteSpec& spec : specs) {
        if (!own.contains(spec)) owed.insert(spec);
    }
}

std::size_t RouteReconciler::installedCount(const PurposeTest& test) const {
    return std::ranges::count_if(own, [&](const auto& route) { return test(route.second); });
}

Specs RouteReconciler::installedSpecs() const {
    return sorted(mapped(own, [](const auto& route) { return route.first; }));
}

Specs RouteReconciler::ledgerSpecs() const {
    Specs specs = mapped(own, [](const auto& route) { return route.first; });
    append(specs, owed);
    return sorted(std::move(specs));
}

} // namespace nimbrel
