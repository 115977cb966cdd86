#include "Platform/Linux/StandbyFence.h"

#include <linux/fib_rules.h>
#include <sys/socket.h>

#include <unordered_set>

#include "Base/Collections.h"
#include "Base/TestControl.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NetlinkRouteManager.h"

namespace nimbrel::StandbyFence {
namespace {

NetlinkMessage routeChange(std::uint16_t type, std::uint16_t flags, IPv4Network destination) {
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

std::vector<NetlinkMessage> rules(std::uint16_t type, std::uint16_t flags) {
    fib_rule_hdr header{.family = AF_INET, .action = FR_ACT_TO_TBL};
    NetlinkMessage mainWithoutDefault(type, flags, header);
    mainWithoutDefault.family<fib_rule_hdr>().table = RT_TABLE_MAIN;
    mainWithoutDefault.put(FRA_PRIORITY, mainWithoutDefaultPriority);
    mainWithoutDefault.put(FRA_TABLE, RT_TABLE_MAIN);
    mainWithoutDefault.put(FRA_SUPPRESS_PREFIXLEN, 0);
    NetlinkMessage fence(type, flags, header);
    fence.family<fib_rule_hdr>().table = table;
    fence.put(FRA_PRIORITY, fencePriority);
    fence.put(FRA_TABLE, table);
    return {std::move(mainWithoutDefault), std::move(fence)};
}

/// Rules that stand already are no failure, nor are those already gone.
void setRules(bool standing) {
    Netlink netlink;
    netlink.change(standing ? rules(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL) : rules(RTM_DELRULE, 0));
}

void change(const std::vector<IPv4Network>& adding, const std::vector<IPv4Network>& deleting) {
    std::vector<NetlinkMessage> changes;
    for (IPv4Network destination : adding) {
        changes.push_back(routeChange(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, destination));
    }
    for (IPv4Network destination : deleting) changes.push_back(routeChange(RTM_DELROUTE, 0, destination));
    if (!changes.empty()) Netlink().change(changes);
    // Only a deletion can leave the table empty, and only then is it listed.
    setRules(!adding.empty() || !destinations().empty());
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
    // The lab switches the table off for the run that must see what it closes.
    static const bool switchedOff = testControlIsOn("NIMBREL_TEST_WITHOUT_STANDBY_FENCE");
    if (switchedOff) return;
    auto adding = destinationsOf(added);
    auto deleting = destinationsOf(deleted);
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
    std::vector<IPv4Network> strays;
    for (IPv4Network held : destinations()) {
        if (!wanted.erase(held)) strays.push_back(held);
    }
    change({wanted.begin(), wanted.end()}, strays);
} catch (const std::system_error&) {
}

std::vector<IPv4Network> destinations() {
    std::vector<IPv4Network> held;
    rtmsg request{.rtm_family = AF_INET, .rtm_table = table};
    for (const auto& entry : Netlink::dump({RTM_GETROUTE, 0, request})) {
        if (entry.family<rtmsg>().rtm_table == table) held.push_back(KernelNetwork::route(entry).destination);
    }
    return held;
}

} // namespace nimbrel::StandbyFence
