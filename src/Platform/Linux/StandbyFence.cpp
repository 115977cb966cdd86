#include "Platform/Linux/StandbyFence.h"

#include <fmt/format.h>
#include <linux/fib_rules.h>
#include <sys/socket.h>

#include <mutex>
#include <set>
#include <vector>

#include "Base/FileDescriptor.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NetlinkRouteManager.h"

namespace nimbrel::StandbyFence {
namespace {

std::uint8_t tableFor(IPv4Network destination) {
    return destination.prefixLength() <= widestNarrow ? halvesTable : narrowTable;
}

NetlinkMessage routeChange(std::uint16_t type, std::uint16_t flags, IPv4Network destination, std::uint8_t table) {
    rtmsg header{.rtm_family = AF_INET,
                 .rtm_dst_len = static_cast<std::uint8_t>(destination.prefixLength()),
                 .rtm_table = table,
                 .rtm_protocol = NetlinkRouteManager::protocol,
                 .rtm_scope = type == RTM_DELROUTE ? std::uint8_t(RT_SCOPE_NOWHERE) : std::uint8_t(RT_SCOPE_UNIVERSE),
                 .rtm_type = RTN_UNREACHABLE};
    NetlinkMessage message(type, flags, header);
    message.put(RTA_DST, destination.address());
    return message;
}

const std::vector<Rule>& tableRules() {
    static const std::vector<Rule> rules{
        {.priority = mainWithoutHalvesPriority, .table = RT_TABLE_MAIN, .suppressedUpTo = widestNarrow},
        {.priority = narrowPriority, .table = narrowTable},
        {.priority = mainWithoutDefaultPriority, .table = RT_TABLE_MAIN, .suppressedUpTo = 0},
        {.priority = halvesPriority, .table = halvesTable},
    };
    return rules;
}

/// The exit's own packets, marked by its program, before the others: they never enter its tunnel, and what finds no
/// route of the physical network is refused rather than sent into it.
const std::vector<Rule>& exitSocketRules() {
    static const std::vector<Rule> rules{
        {.priority = exitSocketPriority,
         .table = RT_TABLE_MAIN,
         .suppressedUpTo = widestNarrow,
         .fwmark = exitSocketMark},
        {.priority = exitSocketRefusalPriority, .table = RT_TABLE_UNSPEC, .fwmark = exitSocketMark, .refuses = true},
    };
    return rules;
}

std::string routeText(IPv4Network destination) {
    return fmt::format("unreachable {} table {}", destination.cidr(), tableFor(destination));
}

struct FencedRoute {
    std::uint8_t table;
    IPv4Network destination;
};

std::vector<FencedRoute> fencedRoutes() {
    std::vector<FencedRoute> held;
    for (std::uint8_t table : {narrowTable, halvesTable}) {
        rtmsg request{.rtm_family = AF_INET, .rtm_table = table};
        for (const auto& entry : Netlink::dump({RTM_GETROUTE, 0, request})) {
            if (entry.family<rtmsg>().rtm_table == table)
                held.push_back({table, KernelNetwork::route(entry).destination});
        }
    }
    return held;
}

std::set<IPv4Network> mainTableStandbys() {
    std::set<IPv4Network> found;
    for (const auto& route : KernelNetwork::routes()) {
        if (route.isReject && route.metric == RouteSpec::standbyMetric &&
            route.protocol == NetlinkRouteManager::protocol)
            found.insert(route.destination);
    }
    return found;
}

/// The destinations whose standby routes the tables are to hold, and whether they are known yet. Until the first
/// change or match, whatever stands in the main table or in ours is wanted: a start may hold the run before's.
class Wanted {
public:
    std::set<IPv4Network>& destinations() {
        if (!known) {
            destinations_ = mainTableStandbys();
            for (const FencedRoute& held : fencedRoutes()) destinations_.insert(held.destination);
            known = true;
        }
        return destinations_;
    }
    void assign(std::set<IPv4Network> found) {
        destinations_ = std::move(found);
        known = true;
    }

private:
    std::set<IPv4Network> destinations_;
    bool known = false;
};

std::mutex fenceMutex;
Wanted wanted;

/// The errors of a change, each with the text of its change.
void noteFailures(const std::vector<int>& errors, const std::vector<std::string>& texts, int tolerated,
                  FenceRepair& repair) {
    for (std::size_t index = 0; index < errors.size(); ++index) {
        if (errors[index] == 0) {
            repair.putBack.push_back(texts[index]);
        } else if (errors[index] != tolerated) {
            repair.notPutBack.push_back(texts[index] + ": " + errorText(errors[index]));
        }
    }
}

/// Rules that stand already are no failure, nor are those already gone. What is deleted goes to `removal`.
FenceRepair setRules(Netlink& netlink, const std::vector<Rule>& rules, bool standing, FenceRemoval* removal) {
    std::vector<NetlinkMessage> changes;
    std::vector<std::string> texts;
    for (const Rule& rule : rules) {
        changes.push_back(standing ? ruleMessage(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, rule)
                                   : ruleMessage(RTM_DELRULE, 0, rule));
        texts.push_back(rule.description());
    }
    FenceRepair repair;
    noteFailures(netlink.change(changes), texts, standing ? EEXIST : ENOENT, repair);
    // Only an addition puts something back.
    if (!standing && removal) {
        removal->rules.insert(removal->rules.end(), repair.putBack.begin(), repair.putBack.end());
        removal->notRemoved.insert(removal->notRemoved.end(), repair.notPutBack.begin(), repair.notPutBack.end());
    }
    if (!standing) repair.putBack.clear();
    return repair;
}

/// Under the lock: every rule of the tables standing while a table holds a route, and the exit's while its halves do.
FenceRepair setRules(Netlink& netlink, FenceRemoval* removal = nullptr) {
    const std::set<IPv4Network>& destinations = wanted.destinations();
    bool halves =
        std::ranges::any_of(destinations, [](IPv4Network destination) { return tableFor(destination) == halvesTable; });
    FenceRepair repair = setRules(netlink, tableRules(), !destinations.empty(), removal);
    repair.merge(setRules(netlink, exitSocketRules(), halves, removal));
    return repair;
}

/// Under the lock: the tables and rules exactly as wanted. What is deleted goes to `removal`.
FenceRepair restoreAndPruneLocked(FenceRemoval* removal = nullptr) {
    std::set<IPv4Network> missing = wanted.destinations();
    std::vector<NetlinkMessage> changes;
    std::vector<std::string> texts;
    for (const FencedRoute& held : fencedRoutes()) {
        if (held.table == tableFor(held.destination) && missing.erase(held.destination)) continue;
        // A stray refuses a destination that nothing protects any more, or stands in the wrong table.
        changes.push_back(routeChange(RTM_DELROUTE, 0, held.destination, held.table));
        texts.push_back(fmt::format("unreachable {} table {}", held.destination.cidr(), held.table));
    }
    std::size_t deletions = changes.size();
    for (IPv4Network destination : missing) {
        changes.push_back(routeChange(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, destination, tableFor(destination)));
        texts.push_back(routeText(destination));
    }
    Netlink netlink;
    FenceRepair repair;
    std::vector<int> errors = changes.empty() ? std::vector<int>{} : netlink.change(changes);
    for (std::size_t index = 0; index < errors.size(); ++index) {
        bool deletion = index < deletions;
        if (errors[index] == 0) {
            if (!deletion) repair.putBack.push_back(texts[index]);
            if (deletion && removal) removal->routes.push_back(texts[index]);
        } else if (!(deletion && errors[index] == ESRCH)) {
            repair.notPutBack.push_back(texts[index] + ": " + errorText(errors[index]));
            if (deletion && removal) removal->notRemoved.push_back(repair.notPutBack.back());
        }
    }
    repair.merge(setRules(netlink, removal));
    return repair;
}

/// Under the lock. Whatever the kernel refused in part is made whole from what is wanted.
void change(const std::vector<IPv4Network>& adding, const std::vector<FencedRoute>& deleting) {
    std::vector<NetlinkMessage> changes;
    for (IPv4Network destination : adding) {
        changes.push_back(routeChange(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, destination, tableFor(destination)));
    }
    for (const FencedRoute& route : deleting) {
        changes.push_back(routeChange(RTM_DELROUTE, 0, route.destination, route.table));
    }
    Netlink netlink;
    std::vector<int> errors = changes.empty() ? std::vector<int>{} : netlink.change(changes);
    // A deletion of what is gone already did what it was for.
    bool refused = std::ranges::any_of(errors, [](int error) { return error != 0 && error != ESRCH; });
    if (refused || !setRules(netlink).notPutBack.empty()) restoreAndPruneLocked();
}

std::vector<IPv4Network> destinationsOf(std::span<const RouteSpec> specs) {
    std::vector<IPv4Network> found;
    for (const RouteSpec& spec : specs) {
        if (spec.isStandby()) found.push_back(spec.destination);
    }
    return found;
}

} // namespace

NetlinkMessage ruleMessage(std::uint16_t type, std::uint16_t flags, const Rule& rule) {
    fib_rule_hdr header{.family = AF_INET,
                        .table = rule.table,
                        .action = rule.refuses ? std::uint8_t(FR_ACT_BLACKHOLE) : std::uint8_t(FR_ACT_TO_TBL)};
    NetlinkMessage message(type, flags, header);
    message.put(FRA_PRIORITY, rule.priority);
    if (!rule.refuses) message.put(FRA_TABLE, rule.table);
    if (rule.suppressedUpTo) message.put(FRA_SUPPRESS_PREFIXLEN, *rule.suppressedUpTo);
    if (rule.fwmark) {
        message.put(FRA_FWMARK, *rule.fwmark);
        message.put(FRA_FWMASK, std::uint32_t(0xffffffff));
    }
    message.putByte(FRA_PROTOCOL, NetlinkRouteManager::protocol);
    return message;
}

std::string Rule::description() const {
    std::string text = fmt::format("{}: ", priority);
    if (fwmark) text += fmt::format("fwmark {:#x} ", *fwmark);
    if (refuses) return text + "blackhole";
    text += fmt::format("lookup {}", table == RT_TABLE_MAIN ? std::string("main") : std::to_string(table));
    if (suppressedUpTo) text += fmt::format(" suppress_prefixlength {}", *suppressedUpTo);
    return text;
}

void follow(std::span<const RouteSpec> added, std::span<const RouteSpec> deleted) try {
    auto adding = destinationsOf(added);
    std::vector<FencedRoute> deleting;
    for (IPv4Network destination : destinationsOf(deleted)) deleting.push_back({tableFor(destination), destination});
    if (adding.empty() && deleting.empty()) return;
    std::lock_guard lock(fenceMutex);
    std::set<IPv4Network>& destinations = wanted.destinations();
    for (const FencedRoute& route : deleting) destinations.erase(route.destination);
    destinations.insert(adding.begin(), adding.end());
    change(adding, deleting);
} catch (const std::system_error&) {
    // The standby routes of the main table still refuse; the next change, or the next loss heard, makes them whole.
}

FenceRemoval matchMainTable() {
    FenceRemoval removal;
    try {
        std::lock_guard lock(fenceMutex);
        wanted.assign(mainTableStandbys());
        // An addition that fails is put back later, like any other loss.
        restoreAndPruneLocked(&removal);
        // A helper before the two tables asked its one table by this rule; the narrower routes are asked before it
        // now.
        const Rule older{.priority = halvesPriority, .table = narrowTable};
        if (Netlink().change(std::vector{ruleMessage(RTM_DELRULE, 0, older)}).front() == 0) {
            removal.rules.push_back(older.description());
        }
    } catch (const std::system_error& error) {
        removal.notRemoved.emplace_back(error.what());
    }
    return removal;
}

FenceRepair restoreAndPrune() {
    std::lock_guard lock(fenceMutex);
    try {
        return restoreAndPruneLocked();
    } catch (const std::system_error& error) {
        return {.notPutBack = {fmt::format("table {}, {}: {}", narrowTable, halvesTable, error.what())}};
    }
}

} // namespace nimbrel::StandbyFence
