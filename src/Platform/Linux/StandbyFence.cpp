#include "Platform/Linux/StandbyFence.h"

#include <linux/fib_rules.h>
#include <sys/socket.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "Base/TestControl.h"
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

/// Marked as ours, so that a rule of another program that reads the same (wg-quick makes one) is neither taken for
/// ours when they are made nor deleted with them. Routes of `suppressedUpTo` bits or fewer are passed over, and the
/// next rule is asked.
NetlinkMessage rule(std::uint16_t type, std::uint16_t flags, std::uint32_t priority, std::uint8_t lookup,
                    std::optional<std::uint32_t> suppressedUpTo = std::nullopt) {
    fib_rule_hdr header{.family = AF_INET, .table = lookup, .action = FR_ACT_TO_TBL};
    NetlinkMessage rule(type, flags, header);
    rule.put(FRA_PRIORITY, priority);
    rule.put(FRA_TABLE, lookup);
    if (suppressedUpTo) rule.put(FRA_SUPPRESS_PREFIXLEN, *suppressedUpTo);
    rule.putByte(FRA_PROTOCOL, NetlinkRouteManager::protocol);
    return rule;
}

/// For the exit's own packets, and before the others.
NetlinkMessage markRule(NetlinkMessage rule) {
    rule.put(FRA_FWMARK, exitSocketMark);
    rule.put(FRA_FWMASK, std::uint32_t(0xffffffff));
    return rule;
}

NetlinkMessage markRefusal(std::uint16_t type, std::uint16_t flags) {
    NetlinkMessage refusal(type, flags, fib_rule_hdr{.family = AF_INET, .action = FR_ACT_BLACKHOLE});
    refusal.put(FRA_PRIORITY, exitSocketRefusalPriority);
    refusal.putByte(FRA_PROTOCOL, NetlinkRouteManager::protocol);
    return markRule(std::move(refusal));
}

std::vector<NetlinkMessage> rules(std::uint16_t type, std::uint16_t flags) {
    std::vector<NetlinkMessage> made;
    made.push_back(markRule(rule(type, flags, exitSocketPriority, RT_TABLE_MAIN, widestNarrow)));
    made.push_back(markRefusal(type, flags));
    made.push_back(rule(type, flags, mainWithoutHalvesPriority, RT_TABLE_MAIN, widestNarrow));
    made.push_back(rule(type, flags, narrowPriority, narrowTable));
    made.push_back(rule(type, flags, mainWithoutDefaultPriority, RT_TABLE_MAIN, 0));
    made.push_back(rule(type, flags, halvesPriority, halvesTable));
    return made;
}

/// Rules that stand already are no failure, nor are those already gone.
void setRules(bool standing) {
    Netlink netlink;
    netlink.change(standing ? rules(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL) : rules(RTM_DELRULE, 0));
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

void change(const std::vector<IPv4Network>& adding, const std::vector<FencedRoute>& deleting) {
    std::vector<NetlinkMessage> changes;
    for (IPv4Network destination : adding) {
        changes.push_back(routeChange(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, destination, tableFor(destination)));
    }
    for (const FencedRoute& route : deleting) {
        changes.push_back(routeChange(RTM_DELROUTE, 0, route.destination, route.table));
    }
    if (!changes.empty()) Netlink().change(changes);
    // Only a deletion can leave the tables empty, and only then are they listed.
    setRules(!adding.empty() || !fencedRoutes().empty());
}

std::vector<IPv4Network> destinationsOf(std::span<const RouteSpec> specs) {
    std::vector<IPv4Network> found;
    for (const RouteSpec& spec : specs) {
        if (spec.isStandby()) found.push_back(spec.destination);
    }
    return found;
}

} // namespace

void follow(std::span<const RouteSpec> added, std::span<const RouteSpec> deleted) try {
    // The lab switches the tables off for the run that must see what they close.
    static const bool switchedOff = testControlIsOn("NIMBREL_TEST_WITHOUT_STANDBY_FENCE");
    if (switchedOff) return;
    auto adding = destinationsOf(added);
    std::vector<FencedRoute> deleting;
    for (IPv4Network destination : destinationsOf(deleted)) deleting.push_back({tableFor(destination), destination});
    if (!adding.empty() || !deleting.empty()) change(adding, deleting);
} catch (const std::system_error&) {
    // The standby routes of the main table still refuse; the next change tries again.
}

void matchMainTable() try {
    std::unordered_set<IPv4Network> wanted;
    for (const auto& route : KernelNetwork::routes()) {
        if (route.isReject && route.metric == RouteSpec::standbyMetric &&
            route.protocol == NetlinkRouteManager::protocol)
            wanted.insert(route.destination);
    }
    // What an earlier helper left in the other table is a stray there, and is wanted in its own.
    std::vector<FencedRoute> strays;
    for (const FencedRoute& held : fencedRoutes()) {
        if (held.table != tableFor(held.destination) || !wanted.erase(held.destination)) strays.push_back(held);
    }
    change({wanted.begin(), wanted.end()}, strays);
    // A helper before the two tables asked its one table by this rule; the narrower routes are asked before it now.
    Netlink().change(std::vector{rule(RTM_DELRULE, 0, halvesPriority, narrowTable)});
} catch (const std::system_error&) {
}

} // namespace nimbrel::StandbyFence
