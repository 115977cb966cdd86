#include "Engine/Routing/RouteReconciler.h"

#include <limits>
#include <span>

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
        : routes(*reconciler.routes),
          own(reconciler.own),
          owed(reconciler.owed),
          table(listing ? *listing : assumed),
          kept(own.size()),
          alive(own.size(), true) {
        report.tableUnreadable = !listing;
        if (!listing) assumed = RoutingTable(mapped(own, [](const auto& route) { return asListed(route.first); }));
    }

    ReconcileReport run(const RoutePlan& plan, const PurposeTest& verify) && {
        wanted = plan.routes;
        // A route whose destination moves goes only after its successor is in, so that no packet slips out between.
        auto [stale, superseded] = unwanted();
        remove(stale);
        addMissingTogether(verify);
        for (std::size_t position = 0; position < wanted.size(); ++position) {
            bringAbout(wanted[position], position, verify);
        }
        retire(superseded);
        settle();
        return std::move(report);
    }

private:
    using Outcome = InstallOutcome::Kind;
    using Entry = InstalledRoutes::Entry;
    using Record = std::uint32_t;
    static constexpr Record none = std::numeric_limits<Record>::max();

    /// Routes to delete.
    struct Doomed {
        Specs specs;
        /// Of routes whose records were dropped already, whether each was one of our direct routes.
        std::vector<bool> wereDirect;
        /// Else their records, which go with them.
        std::vector<Record> records;
    };

    /// The routes that nothing wants, and the records of those whose destination the plan gives another route.
    std::pair<Doomed, std::vector<Record>> unwanted() {
        // A sorted array of positions rather than a hash map: a large plan then costs one small block of memory, not
        // a node a route.
        planned.reserve(wanted.size());
        for (std::size_t position = 0; position < wanted.size(); ++position) {
            const RouteSpec& spec = wanted[position].spec;
            planned.emplace_back(spec.destination, static_cast<std::uint32_t>(position));
            if (!report.tableUnreadable) owed.erase(spec);
        }
        std::ranges::sort(planned);
        noteRepeats();
        tried.assign(wanted.size(), false);
        noteListed();
        recordAt.assign(wanted.size(), none);
        // Our records and the plan are both in order of destination: one walk over both compares them.
        Doomed stale;
        std::vector<Record> superseded;
        auto next = planned.begin();
        for (Record record = 0; record < kept; ++record) {
            auto& [spec, purpose] = own[record];
            while (next != planned.end() && next->first < spec.destination) ++next;
            auto last =
                std::find_if(next, planned.end(), [&](const auto& each) { return each.first != spec.destination; });
            auto same =
                std::find_if(next, last, [&](const auto& each) { return targetAt(each.second) == spec.target; });
            if (same != last) {
                // Its purpose is taken here, where our records are read in order, rather than when its position
                // comes; only a repeat of it may give it another then.
                recordAt[same->second] = record;
                purpose = wanted[same->second].purpose;
            } else if (hasRouteAtTheLevelOf(spec, next, last) && table.contains(spec)) {
                superseded.push_back(record);
            } else {
                // Whatever becomes of its deletion, a route that goes leaves our records, unless the table is unknown.
                stale.specs.push_back(spec);
                stale.wereDirect.push_back(purpose == RoutePurpose::direct());
                if (!report.tableUnreadable) alive[record] = false;
            }
        }
        // The routes of the plan that have no record yet bound those that the pass can add.
        std::size_t unrecorded = 0;
        for (std::size_t position = 0; position < wanted.size(); ++position) {
            if (!isRepeat(position) && recordAt[position] == none) ++unrecorded;
        }
        joining.reserve(unrecorded);
        return {withUndeleted(std::move(stale)), std::move(superseded)};
    }

    const RouteSpec::Target& targetAt(std::uint32_t position) const { return wanted[position].spec.target; }

    /// Whether the plan's routes of a destination have one in the place of this route: a standby competes only with
    /// routes at its own level, and a route above it only with its own.
    template <class Positions>
    bool hasRouteAtTheLevelOf(const RouteSpec& spec, Positions first, Positions last) const {
        return std::any_of(first, last,
                           [&](const auto& each) { return wanted[each.second].spec.isStandby() == spec.isStandby(); });
    }

    /// With the undeleted routes that the plan does not want, in order of route as `ours` are.
    Doomed withUndeleted(Doomed ours) const {
        if (owed.empty()) return ours;
        Specs undeleted(owed.begin(), owed.end());
        std::ranges::sort(undeleted);
        Doomed all;
        all.specs.reserve(ours.specs.size() + undeleted.size());
        auto next = undeleted.begin();
        for (std::size_t index = 0; index < ours.specs.size(); ++index) {
            for (; next != undeleted.end() && *next < ours.specs[index]; ++next) {
                all.specs.push_back(std::move(*next));
                all.wereDirect.push_back(false);
            }
            all.specs.push_back(std::move(ours.specs[index]));
            all.wereDirect.push_back(ours.wereDirect[index]);
        }
        for (; next != undeleted.end(); ++next) {
            all.specs.push_back(std::move(*next));
            all.wereDirect.push_back(false);
        }
        return all;
    }

    /// Points each position of the plan at the first position that names its route: those are added once, by the
    /// first, and share one record.
    void noteRepeats() {
        firstOf.resize(wanted.size());
        for (auto route = planned.begin(); route != planned.end(); ++route) {
            firstOf[route->second] = route->second;
            for (auto earlier = route; earlier != planned.begin() && std::prev(earlier)->first == route->first;) {
                --earlier;
                if (targetAt(earlier->second) == targetAt(route->second)) {
                    firstOf[route->second] = firstOf[earlier->second];
                    break;
                }
            }
        }
    }

    bool isRepeat(std::size_t position) const { return firstOf[position] != position; }

    Entry& entryOf(Record record) { return record < kept ? own[record] : joining[record - kept]; }

    /// Whether the table holds each route of the plan, found in one pass over both in order of destination.
    void noteListed() {
        std::vector<const RouteSpec*> byDestination =
            mapped(planned, [&](const auto& each) { return &wanted[each.second].spec; });
        std::vector<bool> held = table.containsEach(byDestination);
        listed.assign(wanted.size(), false);
        for (std::size_t index = 0; index < planned.size(); ++index) listed[planned[index].second] = held[index];
    }

    /// Our record of a planned route, or none. A repeat shares its first's, for the first may have been installed or
    /// dropped since the plan was compared with our routes.
    Record liveRecordAt(std::size_t position) const {
        Record record = recordAt[firstOf[position]];
        return record != none && alive[record] ? record : none;
    }

    /// Makes a planned route ours, in the record that an earlier failure of the same route left when there is one.
    void keep(std::size_t position, const PlannedRoute& route) {
        Record& record = recordAt[firstOf[position]];
        if (record == none) {
            record = static_cast<Record>(kept + joining.size());
            joining.emplace_back(route.spec, route.purpose);
            alive.push_back(true);
        } else {
            entryOf(record).second = route.purpose;
            alive[record] = true;
        }
    }

    void drop(std::size_t position) {
        if (Record record = recordAt[firstOf[position]]; record != none) alive[record] = false;
    }

    /// Whether a route is in our records now. Those that this pass added stand under the plan's first position that
    /// names them; the rest are found among the sorted records that it began with.
    bool isRecorded(const RouteSpec& spec) const {
        auto begun = std::span(own).first(kept);
        if (auto found = std::ranges::lower_bound(begun, spec, {}, &Entry::first);
            found != begun.end() && found->first == spec) {
            return alive[static_cast<std::size_t>(found - begun.begin())];
        }
        auto targets =
            std::ranges::equal_range(planned, spec.destination, {}, [](const auto& each) { return each.first; });
        auto same =
            std::ranges::find_if(targets, [&](const auto& each) { return targetAt(each.second) == spec.target; });
        return same != targets.end() && liveRecordAt(same->second) != none;
    }

    /// Repairs too: a link that goes down takes every direct route with it.
    void addMissingTogether(const PurposeTest& verify) {
        Specs missing;
        std::vector<std::uint32_t> positions;
        for (std::size_t position = 0; position < wanted.size(); ++position) {
            const PlannedRoute& route = wanted[position];
            if (isRepeat(position) || listed[position]) continue;
            if (liveRecordAt(position) != none && !verify(route.purpose)) continue;
            missing.push_back(route.spec);
            positions.push_back(static_cast<std::uint32_t>(position));
        }
        report.added.reserve(missing.size());
        auto results = changeTogether(routes, missing, &RouteManaging::addBatch, &RouteManaging::add);
        if (!results) return;
        addResults.resize(wanted.size());
        for (std::size_t index = 0; index < missing.size(); ++index) {
            addResults[positions[index]] = std::move((*results)[index]);
        }
    }

    void bringAbout(const PlannedRoute& route, std::size_t position, const PurposeTest& verify) {
        // The table was read before the pass: a repeat of a route that this pass has tried already would be
        // installed a second time, and its failure would drop a route that the first put in.
        bool triedAlready = isRepeat(position) && tried[firstOf[position]];
        if (Record record = liveRecordAt(position); record != none) {
            if (isRepeat(position)) entryOf(record).second = route.purpose;
            if (!listed[position] && !triedAlready && verify(route.purpose)) install(route, position, report.repaired);
        } else if (triedAlready) {
            return;
        } else if (listed[position]) {
            keep(position, route);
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
        tried[firstOf[position]] = true;
        std::optional<Result> early;
        if (position < addResults.size()) early = std::exchange(addResults[position], std::nullopt);
        Result added = early ? std::move(*early) : routes.add(route.spec);
        InstallOutcome outcome = added.kind == Result::Kind::exists
                                     ? displaceOccupant(route)
                                     : InstallOutcome::of(added, route.spec.destination, Outcome::installed);
        if (outcome.succeeded()) {
            keep(position, route);
            owed.erase(route.spec);
            successes.push_back(route);
            if (outcome.kind == Outcome::replacedForeign) report.replacedForeign.push_back(route);
        } else if (outcome.kind == Outcome::failed) {
            drop(position);
            report.failed.push_back({route, outcome.reason});
        }
        return outcome.kind;
    }

    bool isOurs(const KernelRoute& entry) const {
        for (const auto& target : {entry.routeTarget(), RouteSpec::Target(RouteSpec::Interface{entry.interface})}) {
            RouteSpec spec{entry.destination, target};
            if (entry.matches(spec) && (isRecorded(spec) || owed.contains(spec))) return true;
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
            occupants.empty() ? tr("другой маршрут") : occupants[0].gatewayLabel() + " " + occupants[0].interface;
        return {Outcome::failed, tr("адрес %@ занят: %@", destination, holder)};
    }

    void retire(const std::vector<Record>& superseded) {
        if (superseded.empty()) return;
        // Of a destination's new routes, the last one counts.
        std::ranges::sort(outcomes, {}, [](const NewRoute& each) { return std::pair(each.destination, each.turn); });
        auto successorOf = [&](IPv4Network destination) -> const Outcome* {
            auto found = std::ranges::equal_range(outcomes, destination, {}, &NewRoute::destination);
            return found.empty() ? nullptr : &found.back().outcome;
        };
        Doomed needless;
        for (Record record : superseded) {
            const RouteSpec& spec = own[record].first;
            const Outcome* successor = successorOf(spec.destination);
            // A replacement takes the place of the route at its own level, never of the standby beneath it.
            if (successor && *successor == Outcome::replacedOwn && !spec.isStandby()) {
                forget(record);
            } else if (!successor || *successor != Outcome::failed) {
                needless.specs.push_back(spec);
                needless.records.push_back(record);
            }
        }
        remove(needless);
    }

    void remove(const Doomed& doomed) {
        if (report.tableUnreadable) return;
        const Specs& specs = doomed.specs;
        auto forgetAt = [&](std::size_t index) {
            if (doomed.records.empty()) return dismiss(specs[index], doomed.wereDirect[index]);
            forget(doomed.records[index]);
        };
        report.removed.reserve(report.removed.size() + specs.size());
        std::vector<std::uint32_t> presentAt;
        presentAt.reserve(specs.size());
        std::vector<bool> held = listedOf(specs);
        for (std::size_t index = 0; index < specs.size(); ++index) {
            if (held[index]) {
                presentAt.push_back(static_cast<std::uint32_t>(index));
            } else {
                forgetAt(index);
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
                forgetAt(presentAt[index]);
            } else {
                if (!doomed.records.empty()) alive[doomed.records[presentAt[index]]] = false;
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
        owed.insert(spec);
        bool stillThere = result.kind == Result::Kind::exists;
        report.failedRemovals.push_back({spec, stillThere ? tr("маршрут не снялся") : result.reason});
    }

    void forget(Record record) {
        bool wasDirect = alive[record] && entryOf(record).second == RoutePurpose::direct();
        alive[record] = false;
        dismiss(entryOf(record).first, wasDirect);
    }

    /// Of a route that is gone and no longer in our records.
    void dismiss(const RouteSpec& spec, bool wasDirect) {
        if (wasDirect) report.noLongerDirect.push_back(spec.destination);
        owed.erase(spec);
        report.removed.push_back(spec);
    }

    /// Leaves our records in order again: without those that went, with those that came in their place.
    void settle() {
        std::vector<Entry> joined;
        joined.reserve(joining.size());
        for (const auto& [destination, position] : planned) {
            Record record = recordAt[position];
            if (!isRepeat(position) && record != none && record >= kept && alive[record]) {
                joined.push_back(std::move(joining[record - kept]));
            }
        }
        // The plan's order of destination puts the routes of one destination in order of position, not of route.
        for (auto run = joined.begin(); run != joined.end();) {
            auto past = std::find_if(
                run, joined.end(), [&](const Entry& each) { return each.first.destination != run->first.destination; });
            std::sort(run, past, [](const Entry& one, const Entry& other) { return one.first < other.first; });
            run = past;
        }
        std::size_t staying = 0;
        for (std::size_t record = 0; record < kept; ++record) {
            if (!alive[record]) continue;
            if (staying != record) own[staying] = std::move(own[record]);
            ++staying;
        }
        own.erase(own.begin() + static_cast<std::ptrdiff_t>(staying), own.end());
        own = merged(std::move(own), std::move(joined), &Entry::first);
    }

    RouteManaging& routes;
    std::vector<Entry>& own;
    std::unordered_set<RouteSpec>& owed;
    RoutingTable assumed;
    const RoutingTable& table;
    std::span<const PlannedRoute> wanted;

    // What holds of the structures below throughout a pass:
    // - A record is a number. Those below `kept` are `own`'s entries as the pass began, in order of route; those from
    //   `kept` on are `joining`'s, in the order in which the pass made them ours. A route has one record at most, and
    //   `alive` says whether it is ours now: a record that goes is only marked until `settle`.
    // - A position of the plan is a repeat unless it is its own `firstOf`, the lowest position that names the same
    //   route. What belongs to the route rather than to a position, its record in `recordAt` and whether the pass
    //   has tried to install it in `tried`, stands under the first position alone; `listed` under every position.
    // - `recordAt` is set where our records are compared with the plan, for each route of ours that the plan names,
    //   and by `keep` for a route that joins. A record that goes keeps its place there, so that `keep` revives it.
    // - `addResults` holds a result under a first position that was added together, until its turn comes.
    // - `outcomes` has one entry for each new route above its destination's standby, in the order of the plan, and
    //   `retire` goes by a destination's last.
    // - Of `Doomed`'s vectors beside `specs`, one is filled: `records`, for routes whose records stay alive until
    //   they are deleted, or `wereDirect`, for routes whose records went already.

    /// How many records the pass began with: those stay in order, and those that go are only marked until it ends.
    std::size_t kept;
    /// Those that it adds, in the order of their coming, until it ends.
    std::vector<Entry> joining;
    /// By record, of those that it began with and then of those that it adds.
    std::vector<bool> alive;
    /// The plan's destinations, each with its position, in order.
    std::vector<std::pair<IPv4Network, std::uint32_t>> planned;
    /// By position in the plan: the first position that names the same route, whether the table holds the route,
    /// and, under the first, our record of it.
    std::vector<std::uint32_t> firstOf;
    std::vector<bool> listed;
    /// Under the first position that names a route, whether this pass has tried to install it.
    std::vector<bool> tried;
    std::vector<Record> recordAt;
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
    own = mapped(installed, [](const RouteSpec& spec) { return InstalledRoutes::Entry(spec, RoutePurpose::direct()); });
    std::ranges::sort(own, {}, &InstalledRoutes::Entry::first);
    own.erase(std::ranges::unique(own, {}, &InstalledRoutes::Entry::first).begin(), own.end());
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
        if (!installed().contains(spec)) owed.insert(spec);
    }
}

std::size_t RouteReconciler::installedCount(const PurposeTest& test) const {
    return std::ranges::count_if(own, [&](const auto& route) { return test(route.second); });
}

Specs RouteReconciler::installedSpecs() const {
    return mapped(own, [](const auto& route) { return route.first; });
}

Specs RouteReconciler::ledgerSpecs() const {
    Specs undeleted(owed.begin(), owed.end());
    std::ranges::sort(undeleted);
    return merged(installedSpecs(), std::move(undeleted));
}

} // namespace nimbrel
