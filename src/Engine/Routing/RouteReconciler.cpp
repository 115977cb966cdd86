#include "Engine/Routing/RouteReconciler.h"

#include <array>
#include <ranges>
#include <span>

#include "Base/Collections.h"
#include "Base/Concurrently.h"
#include "Base/Match.h"
#include "Engine/Routing/PassRoutes.h"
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

/// Two lists that are each in order, as one.
template <class T, class Key = std::identity>
std::vector<T> merged(std::vector<T> one, std::vector<T> other, Key key = {}) {
    if (other.empty()) return one;
    if (one.empty()) return other;
    std::vector<T> both;
    both.reserve(one.size() + other.size());
    std::merge(std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()),
               std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()), std::back_inserter(both),
               [&](const T& first, const T& second) { return std::invoke(key, first) < std::invoke(key, second); });
    return both;
}

bool isGone(const Result& deletion) {
    return deletion.succeeded() || deletion.kind == Result::Kind::notFound;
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
    Installation kind;
    std::string reason;

    static InstallOutcome of(const Result& result, IPv4Network destination, Installation onSuccess) {
        switch (result.kind) {
            case Result::Kind::ok: return {onSuccess};
            case Result::Kind::exists:
                return {Installation::failed, tr("адрес %@ занят другим маршрутом", destination)};
            case Result::Kind::notFound: return {Installation::failed, tr("маршрут не встал")};
            case Result::Kind::failed: break;
        }
        return {Installation::failed, result.reason};
    }

    bool succeeded() const { return kind != Installation::failed && kind != Installation::postponed; }
};

} // namespace

/// One reconciliation, against one snapshot of the table.
class RouteReconciler::Pass {
public:
    /// Without a table, our own record of the kernel stands in for it, and nothing is removed on its word.
    Pass(RouteReconciler& reconciler, const RoutingTable* listing, const RoutePlan& plan)
        : routes(*reconciler.routes),
          own(reconciler.own),
          failedDeletions(reconciler.failedDeletions),
          assumed(listing ? RoutingTable() : assumedTable(own)),
          table(listing ? *listing : assumed),
          wanted(plan.routes),
          passRoutes(wanted, table) {
        report.tableUnreadable = !listing;
    }

    ReconcileReport run(const PurposeTest& verify) && {
        // A route whose destination moves goes only after its successor is in, so that no packet slips out between.
        remove(unwanted());
        addMissingTogether(verify);
        for (std::size_t position = 0; position < wanted.size(); ++position) {
            bringAbout(wanted[position], position, verify);
        }
        retire();
        settle();
        return std::move(report);
    }

private:
    using Entry = InstalledRoutes::Entry;
    using Number = PassRoutes::Number;
    static constexpr Number none = PassRoute::none;

    /// Routes to add or delete together: deletions in order of route, additions narrowest first.
    struct Changes {
        Specs specs;
        /// Beside each, the number of its record; none for a route that failed to go before and is in no record.
        std::vector<Number> numbers;

        void reserve(std::size_t count) {
            specs.reserve(count);
            numbers.reserve(count);
        }

        template <class Spec>
        void add(Spec&& spec, Number number) {
            specs.push_back(std::forward<Spec>(spec));
            numbers.push_back(number);
        }
    };

    static RoutingTable assumedTable(const std::vector<Entry>& own) {
        return RoutingTable(mapped(own, [](const Entry& route) { return asListed(route.first); }));
    }

    /// Records our routes beside the plan's, and gives the routes that nothing wants.
    Changes unwanted() {
        if (!report.tableUnreadable) {
            for (const PlannedRoute& route : wanted) failedDeletions.erase(route.spec);
        }
        passRoutes.addOurs(own);
        Changes stale;
        stale.reserve(passRoutes.size() - passRoutes.firstUnplanned());
        for (Number number = passRoutes.firstUnplanned(); number < passRoutes.size(); ++number) {
            PassRoute& route = passRoutes[number];
            const RouteSpec& spec = own[route.ownAt].first;
            if (route.successorPlanned && table.contains(spec)) {
                route.waitsForSuccessor = true;
                ++waiting;
            } else {
                // Whatever becomes of its deletion, a route that goes leaves our records, unless the table is unknown.
                stale.add(spec, number);
                if (!report.tableUnreadable) route.ours = false;
            }
        }
        return withFailedDeletions(std::move(stale));
    }

    /// With the routes that failed to go before and that the plan does not want, in order of route as `ours` are.
    Changes withFailedDeletions(Changes ours) const {
        if (failedDeletions.empty()) return ours;
        Specs failed(failedDeletions.begin(), failedDeletions.end());
        std::ranges::sort(failed);
        Changes all;
        all.reserve(ours.specs.size() + failed.size());
        auto next = failed.begin();
        for (std::size_t index = 0; index < ours.specs.size(); ++index) {
            for (; next != failed.end() && *next < ours.specs[index]; ++next) all.add(std::move(*next), none);
            all.add(std::move(ours.specs[index]), ours.numbers[index]);
        }
        for (; next != failed.end(); ++next) all.add(std::move(*next), none);
        return all;
    }

    /// The planned routes that the table lacks, and those of ours that are to be repaired. A wide route that comes
    /// back before the narrower ones within it carries their traffic meanwhile (after a flush, the exit's halves of the
    /// address space would take a corporate network's packets into the exit), so they go narrowest first: grouped by
    /// prefix length rather than sorted, which would cost a large plan a sort of its own, and otherwise in the plan's
    /// order.
    Changes missingNarrowestFirst(const PurposeTest& verify) const {
        std::array<std::vector<std::uint32_t>, 33> positionsByLength;
        std::size_t count = 0;
        for (std::size_t position = 0; position < wanted.size(); ++position) {
            const PlannedRoute& route = wanted[position];
            const PassRoute& record = passRoutes[passRoutes.numberAt(position)];
            if (record.firstPosition != position || record.listed) continue;
            if (record.ours && !verify(route.purpose)) continue;
            positionsByLength[route.spec.destination.prefixLength()].push_back(static_cast<std::uint32_t>(position));
            ++count;
        }
        Changes missing;
        missing.reserve(count);
        for (const auto& group : positionsByLength | std::views::reverse) {
            for (std::uint32_t position : group) missing.add(wanted[position].spec, passRoutes.numberAt(position));
        }
        return missing;
    }

    /// Repairs too: a link that goes down takes every direct route with it.
    void addMissingTogether(const PurposeTest& verify) {
        Changes missing = missingNarrowestFirst(verify);
        report.added.reserve(missing.specs.size());
        auto results = changeTogether(routes, missing.specs, &RouteManaging::addBatch, &RouteManaging::add);
        if (!results) return;
        addedTogether.resize(passRoutes.firstUnplanned());
        for (std::size_t index = 0; index < missing.numbers.size(); ++index) {
            addedTogether[missing.numbers[index]] = std::move((*results)[index]);
        }
    }

    void bringAbout(const PlannedRoute& route, std::size_t position, const PurposeTest& verify) {
        PassRoute& record = passRoutes[passRoutes.numberAt(position)];
        bool isRepeat = record.firstPosition != position;
        // The table was read before the pass: a repeat of a route that this pass has tried already would be
        // installed a second time, and its failure would drop a route that the first put in.
        bool triedAlready = isRepeat && record.tried;
        if (record.ours) {
            if (isRepeat) record.purposeAt = static_cast<Number>(position);
            if (!record.listed && !triedAlready && verify(route.purpose)) install(record, position, report.repaired);
        } else if (triedAlready) {
            return;
        } else if (record.listed) {
            keep(record, position);
            ++report.adopted;
        } else if (route.spec.isStandby()) {
            // It stands beneath the destination's route and takes nothing from it.
            install(record, position, report.added);
        } else {
            record.newRoute = install(record, position, report.added);
        }
    }

    /// Makes a planned route ours, with the purpose that this position gives it.
    static void keep(PassRoute& record, std::size_t position) {
        record.ours = true;
        record.purposeAt = static_cast<Number>(position);
    }

    Installation install(PassRoute& record, std::size_t position, std::vector<PlannedRoute>& successes) {
        const PlannedRoute& route = wanted[position];
        record.tried = true;
        std::optional<Result> early;
        if (Number number = passRoutes.numberAt(position); number < addedTogether.size()) {
            early = std::exchange(addedTogether[number], std::nullopt);
        }
        Result added = early ? std::move(*early) : routes.add(route.spec);
        InstallOutcome outcome = added.kind == Result::Kind::exists
                                     ? displaceOccupant(route)
                                     : InstallOutcome::of(added, route.spec.destination, Installation::installed);
        if (outcome.succeeded()) {
            keep(record, position);
            failedDeletions.erase(route.spec);
            successes.push_back(route);
            if (outcome.kind == Installation::replacedForeign) report.replacedForeign.push_back(route);
        } else if (outcome.kind == Installation::failed) {
            record.ours = false;
            report.failed.push_back({route, outcome.reason});
        }
        return outcome.kind;
    }

    bool isOurs(const KernelRoute& entry) const {
        for (const auto& target : {entry.routeTarget(), RouteSpec::Target(RouteSpec::Interface{entry.interface})}) {
            RouteSpec spec{entry.destination, target};
            if (entry.matches(spec) && (passRoutes.isOurs(spec) || failedDeletions.contains(spec))) return true;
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
            return InstallOutcome::of(replaced, destination, Installation::replacedOwn);
        }
        // The occupant may be the very route that is wanted; calling that a failure would stop a healthy session.
        if (report.tableUnreadable) return {Installation::postponed};
        if (mayReplaceForeign) {
            return InstallOutcome::of(routes.replace(route.spec, occupants), destination,
                                      Installation::replacedForeign);
        }
        std::string holder =
            occupants.empty() ? tr("другой маршрут") : occupants[0].gatewayLabel() + " " + occupants[0].interface;
        return {Installation::failed, tr("адрес %@ занят: %@", destination, holder)};
    }

    /// Of a destination's new routes, the last one counts.
    std::optional<Installation> successorOf(IPv4Network destination) const {
        auto planned = passRoutes.ofDestination(destination);
        for (auto each = planned.rbegin(); each != planned.rend(); ++each) {
            if (auto outcome = passRoutes[each->number].newRoute) return outcome;
        }
        return std::nullopt;
    }

    /// Deletes the routes that waited for their successors.
    void retire() {
        if (waiting == 0) return;
        Changes needless;
        for (Number number = passRoutes.firstUnplanned(); number < passRoutes.size(); ++number) {
            const PassRoute& route = passRoutes[number];
            if (!route.waitsForSuccessor) continue;
            const RouteSpec& spec = own[route.ownAt].first;
            std::optional<Installation> successor = successorOf(spec.destination);
            // A replacement takes the place of the route at its own level, never of the standby beneath it.
            if (successor == Installation::replacedOwn && !spec.isStandby()) {
                forget(number, spec);
            } else if (successor != Installation::failed) {
                needless.add(spec, number);
            }
        }
        remove(needless);
    }

    void remove(const Changes& deletions) {
        if (report.tableUnreadable) return;
        const Specs& specs = deletions.specs;
        report.removed.reserve(report.removed.size() + specs.size());
        std::vector<std::uint32_t> presentAt;
        presentAt.reserve(specs.size());
        std::vector<bool> held = listedOf(specs);
        for (std::size_t index = 0; index < specs.size(); ++index) {
            if (held[index]) {
                presentAt.push_back(static_cast<std::uint32_t>(index));
            } else {
                forget(deletions.numbers[index], specs[index]);
            }
        }
        // Mostly the table holds them all, and then they need no copy.
        Specs someOf;
        bool all = presentAt.size() == specs.size();
        if (!all) someOf = mapped(presentAt, [&](std::uint32_t index) { return specs[index]; });
        const Specs& present = all ? specs : someOf;
        auto results = deleteAll(routes, present);
        for (std::size_t index = 0; index < present.size(); ++index) {
            if (isGone(results[index])) {
                forget(deletions.numbers[presentAt[index]], present[index]);
            } else {
                leave(deletions.numbers[presentAt[index]]);
                noteFailedDeletion(present[index], results[index]);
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
    void noteFailedDeletion(const RouteSpec& spec, const Result& result) {
        failedDeletions.insert(spec);
        bool stillThere = result.kind == Result::Kind::exists;
        report.failedRemovals.push_back({spec, stillThere ? tr("маршрут не снялся") : result.reason});
    }

    /// Takes a route out of our records, when it has a record.
    void leave(Number number) {
        if (number != none) passRoutes[number].ours = false;
    }

    /// Of a route that is gone.
    void forget(Number number, const RouteSpec& spec) {
        bool wasDirect = number != none && passRoutes[number].wasDirect;
        leave(number);
        if (wasDirect) report.noLongerDirect.push_back(spec.destination);
        failedDeletions.erase(spec);
        report.removed.push_back(spec);
    }

    /// Leaves our records in order again: without those that went, with those that came in their place.
    void settle() {
        // The records are read in their order, and our entries that change are few.
        std::vector<bool> leaving(own.size());
        for (Number number = 0; number < passRoutes.size(); ++number) {
            const PassRoute& route = passRoutes[number];
            if (route.ownAt == none) continue;
            if (!route.ours) {
                leaving[route.ownAt] = true;
            } else if (route.purposeAt != route.firstPosition) {
                own[route.ownAt].second = passRoutes.plannedAs(route).purpose;
            }
        }
        std::size_t staying = 0;
        for (std::size_t index = 0; index < own.size(); ++index) {
            if (leaving[index]) continue;
            if (staying != index) own[staying] = std::move(own[index]);
            ++staying;
        }
        own.erase(own.begin() + static_cast<std::ptrdiff_t>(staying), own.end());
        own = merged(std::move(own), joined(), &Entry::first);
    }

    /// The routes that this pass made ours, in order of route.
    std::vector<Entry> joined() const {
        std::vector<Entry> entries;
        entries.reserve(passRoutes.inOrderOfDestination().size() - passRoutes.plannedOfOurs());
        for (const PassRoutes::Place& place : passRoutes.inOrderOfDestination()) {
            const PassRoute& route = passRoutes[place.number];
            if (route.ours && route.ownAt == none) {
                entries.emplace_back(wanted[place.position].spec, passRoutes.plannedAs(route).purpose);
            }
        }
        // The plan's order of destination puts the routes of one destination in order of position, not of route.
        for (auto run = entries.begin(); run != entries.end();) {
            auto past = std::find_if(run, entries.end(), [&](const Entry& each) {
                return each.first.destination != run->first.destination;
            });
            std::sort(run, past, [](const Entry& one, const Entry& other) { return one.first < other.first; });
            run = past;
        }
        return entries;
    }

    RouteManaging& routes;
    std::vector<Entry>& own;
    std::unordered_set<RouteSpec>& failedDeletions;
    RoutingTable assumed;
    const RoutingTable& table;
    std::span<const PlannedRoute> wanted;
    PassRoutes passRoutes;
    /// By number of record, the results of the routes that were added together, until each one's installation takes
    /// it; empty when none were. Not in the records: most passes add nothing together, and a record then stays small.
    std::vector<std::optional<Result>> addedTogether;
    /// How many routes wait for their successors.
    std::size_t waiting = 0;
    ReconcileReport report;
};

RouteReconciler::RouteReconciler(std::shared_ptr<RouteManaging> manager, const Specs& installed)
    : routes(std::move(manager)) {
    own = mapped(installed, [](const RouteSpec& spec) { return InstalledRoutes::Entry(spec, RoutePurpose::direct()); });
    std::ranges::sort(own, {}, &InstalledRoutes::Entry::first);
    own.erase(std::ranges::unique(own, {}, &InstalledRoutes::Entry::first).begin(), own.end());
}

ReconcileReport RouteReconciler::apply(const RoutePlan& plan, const RoutingTable* table, const PurposeTest& verify) {
    if (table) return Pass(*this, table, plan).run(verify);
    auto listing = routes->table();
    return Pass(*this, listing ? &*listing : nullptr, plan).run(verify);
}

Specs RouteReconciler::removeAll() {
    Specs specs = ledgerSpecs();
    own.clear();
    failedDeletions.clear();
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
        if (!isGone(results[index])) failedDeletions.insert(specs[index]);
    }
    return deleted;
}

void RouteReconciler::retainUndeleted(const Specs& specs) {
    for (const RouteSpec& spec : specs) {
        if (!installed().contains(spec)) failedDeletions.insert(spec);
    }
}

std::size_t RouteReconciler::installedCount(const PurposeTest& test) const {
    return std::ranges::count_if(own, [&](const auto& route) { return test(route.second); });
}

Specs RouteReconciler::installedSpecs() const {
    return mapped(own, [](const auto& route) { return route.first; });
}

Specs RouteReconciler::ledgerSpecs() const {
    Specs undeleted(failedDeletions.begin(), failedDeletions.end());
    std::ranges::sort(undeleted);
    return merged(installedSpecs(), std::move(undeleted));
}

} // namespace nimbrel
