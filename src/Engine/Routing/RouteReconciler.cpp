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
        for (const PlannedRoute& route : plan.routes) bringAbout(route, verify);
        retire(superseded);
        return std::move(report);
    }

private:
    using Outcome = InstallOutcome::Kind;

    std::pair<Specs, Specs> unwanted(const RoutePlan& plan) {
        std::unordered_multimap<IPv4Network, const RouteSpec::Target*> planned(plan.routes.size());
        for (const PlannedRoute& route : plan.routes) {
            planned.emplace(route.spec.destination, &route.spec.target);
            if (!report.tableUnreadable) owed.erase(route.spec);
        }
        Specs stale(owed.begin(), owed.end());
        Specs superseded;
        for (const auto& entry : own) {
            const RouteSpec& spec = entry.first;
            auto [first, last] = planned.equal_range(spec.destination);
            if (std::any_of(first, last, [&](const auto& each) { return *each.second == spec.target; })) continue;
            (first != last && table.contains(spec) ? superseded : stale).push_back(spec);
        }
        return {sorted(std::move(stale)), std::move(superseded)};
    }

    /// Repairs too: a link that goes down takes every direct route with it.
    void addMissingTogether(const RoutePlan& plan, const PurposeTest& verify) {
        Specs missing;
        for (const PlannedRoute& route : plan.routes) {
            if (table.contains(route.spec) || (own.contains(route.spec) && !verify(route.purpose))) continue;
            if (addResults.try_emplace(route.spec).second) missing.push_back(route.spec);
        }
        report.added.reserve(missing.size());
        auto results = changeTogether(routes, missing, &RouteManaging::addBatch, &RouteManaging::add);
        if (!results) return addResults.clear();
        for (std::size_t index = 0; index < missing.size(); ++index) addResults[missing[index]] = (*results)[index];
    }

    void bringAbout(const PlannedRoute& route, const PurposeTest& verify) {
        if (RoutePurpose* purpose = valueAt(own, route.spec)) {
            *purpose = route.purpose;
            if (!table.contains(route.spec) && verify(route.purpose)) install(route, report.repaired);
        } else if (table.contains(route.spec)) {
            own.emplace(route.spec, route.purpose);
            ++report.adopted;
        } else if (route.spec.isStandby()) {
            // It stands beneath the destination's route and takes nothing from it.
            install(route, report.added);
        } else {
            outcomes[route.spec.destination] = install(route, report.added);
        }
    }

    Outcome install(const PlannedRoute& route, std::vector<PlannedRoute>& successes) {
        auto early = addResults.extract(route.spec);
        Result added = early ? std::move(early.mapped()) : routes.add(route.spec);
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
        Specs needless;
        for (const RouteSpec& spec : superseded) {
            const Outcome* successor = valueAt(outcomes, spec.destination);
            // A replacement takes the place of the route at its own level, never of the standby beneath it.
            if (successor && *successor == Outcome::replacedOwn && !spec.isStandby()) {
                forget(spec);
            } else if (!successor || *successor != Outcome::failed) {
                needless.push_back(spec);
            }
        }
        remove(needless);
    }

    void remove(const Specs& specs) {
        if (report.tableUnreadable) return;
        report.removed.reserve(report.removed.size() + specs.size());
        Specs present;
        present.reserve(specs.size());
        for (const RouteSpec& spec : specs) {
            if (table.contains(spec)) {
                present.push_back(spec);
            } else {
                forget(spec);
            }
        }
        auto results = deleteAll(routes, present);
        for (std::size_t index = 0; index < present.size(); ++index) settleDeletion(present[index], results[index]);
    }

    void settleDeletion(const RouteSpec& spec, const Result& result) {
        if (isGone(result)) return forget(spec);
        own.erase(spec);
        owed.insert(spec);
        bool stillThere = result.kind == Result::Kind::exists;
        report.failedRemovals.push_back({spec, stillThere ? tr("маршрут не снялся") : result.reason});
    }

    void forget(const RouteSpec& spec) {
        auto dropped = own.extract(spec);
        if (dropped && dropped.mapped() == RoutePurpose::direct()) report.noLongerDirect.push_back(spec.destination);
        owed.erase(spec);
        report.removed.push_back(spec);
    }

    RouteManaging& routes;
    std::unordered_map<RouteSpec, RoutePurpose>& own;
    std::unordered_set<RouteSpec>& owed;
    RoutingTable assumed;
    const RoutingTable& table;

    /// Of the routes that were added together, until each is dealt with.
    std::unordered_map<RouteSpec, Result> addResults;
    /// Of the new routes.
    std::unordered_map<IPv4Network, Outcome> outcomes;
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
