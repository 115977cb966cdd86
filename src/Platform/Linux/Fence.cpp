/*
 * Keeps, repairs, lists and removes the routes and rules that carry
 * `NetlinkRouteManager::protocol`. The kernel's own tables serve as the record: each pass dumps
 * them and filters by that number, so entries left by an earlier run are found too. The one thing
 * remembered here is the hold's route, guarded by a mutex, which repair puts back and pruning
 * spares. The standby tables are left to `StandbyFencing`. `LinuxFence` adds the NAT table, the
 * packet filter and the record files to the picture.
 */
#include "Platform/Linux/Fence.h"

#include <fmt/format.h>
#include <linux/fib_rules.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

#include "Base/FileDescriptor.h"
#include "Platform/Linux/HoldServer.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "Platform/Linux/NftablesSharingNAT.h"
#include "Platform/Linux/ResolvedLinks.h"

namespace nimbrel {
namespace Fence {
namespace {

struct HoldRoute {
    std::string link;
    IPv4Address address;
};

// Guards `holdRoute`, and is held across the kernel requests of a repair or removal, so that the
// wish cannot change between reading and acting on it.
std::mutex keptMutex;
// Empty when nothing is held; the route is then unwanted.
std::optional<HoldRoute> holdRoute;

/// Replaced when it is there, so that a link kept across a restart of the helper is routed once.
NetlinkMessage holdRouteMessage(std::uint16_t flags, const HoldRoute& route) {
    // Looked up each time, because a link that was made anew has another index under the same
    // name.
    unsigned index = ::if_nametoindex(route.link.c_str());
    if (index == 0) throw std::system_error(errno, std::generic_category(), route.link);
    rtmsg header{.rtm_family = AF_INET,
                 .rtm_dst_len = 32,
                 .rtm_table = RT_TABLE_MAIN,
                 .rtm_protocol = NetlinkRouteManager::protocol,
                 .rtm_scope = RT_SCOPE_LINK,
                 .rtm_type = RTN_UNICAST};
    // The caller decides what happens to an existing route: NLM_F_REPLACE overwrites it,
    // NLM_F_EXCL refuses with EEXIST.
    NetlinkMessage message(RTM_NEWROUTE, NLM_F_CREATE | flags, header);
    message.put(RTA_DST, route.address);
    message.put(RTA_OIF, index);
    return message;
}

std::string holdRouteText(const HoldRoute& route) {
    return fmt::format("{} dev {}", route.address.description(), route.link);
}

/// Under the lock: the hold's route, put back where it is gone.
FenceRepair restoreHoldRoute() {
    std::vector<NetlinkMessage> changes;
    std::vector<std::string> texts;
    FenceRepair repair;
    if (holdRoute) {
        try {
            // Exclusive, so that the answer tells a route that was missing from one that still
            // stands.
            changes.push_back(holdRouteMessage(NLM_F_EXCL, *holdRoute));
            texts.push_back(holdRouteText(*holdRoute));
        } catch (const std::system_error& error) {
            // The link may be gone. That is reported as not put back, and does not end the repair.
            repair.notPutBack.push_back(holdRouteText(*holdRoute) + ": " + error.what());
        }
    }
    if (changes.empty()) return repair;
    std::vector<int> errors = Netlink().change(changes);
    for (std::size_t index = 0; index < errors.size(); ++index) {
        if (errors[index] == 0) repair.putBack.push_back(texts[index]);
        // EEXIST means the route was there all along, which is neither a repair nor a failure.
        if (errors[index] != 0 && errors[index] != EEXIST)
            repair.notPutBack.push_back(texts[index] + ": " + errorText(errors[index]));
    }
    return repair;
}

std::uint32_t tableOf(const NetlinkMessage& entry) {
    NetlinkAttributes attributes(entry.attributes<rtmsg>());
    // The header's field has only 8 bits. A table such as 1000 fits only in the attribute, which
    // therefore goes first.
    return attributes.number(RTA_TABLE).value_or(entry.family<rtmsg>().rtm_table);
}

std::vector<NetlinkMessage> ourRoutes() {
    // A dump of no table in particular lists every table.
    rtmsg request{.rtm_family = AF_INET};
    auto entries = Netlink::dump({RTM_GETROUTE, 0, request});
    std::erase_if(entries, [](const NetlinkMessage& entry) {
        return entry.family<rtmsg>().rtm_protocol != NetlinkRouteManager::protocol;
    });
    return entries;
}

std::vector<NetlinkMessage> ourRules() {
    fib_rule_hdr request{.family = AF_INET};
    auto entries = Netlink::dump({RTM_GETRULE, 0, request});
    std::erase_if(entries, [](const NetlinkMessage& entry) {
        NetlinkAttributes attributes(entry.attributes<fib_rule_hdr>());
        ByteView protocol = attributes.payload(FRA_PROTOCOL);
        // A rule without the attribute cannot be told to be ours and is left alone.
        return protocol.empty() || protocol.front() != NetlinkRouteManager::protocol;
    });
    return entries;
}

std::string routeText(const NetlinkMessage& entry) {
    return fmt::format("{} {}table {}", KernelNetwork::route(entry).destination.cidr(),
                       entry.family<rtmsg>().rtm_type == RTN_UNREACHABLE ? "unreachable " : "", tableOf(entry));
}

std::uint32_t priorityOf(const NetlinkMessage& rule) {
    // The kernel leaves the attribute out for priority 0.
    return NetlinkAttributes(rule.attributes<fib_rule_hdr>()).number(FRA_PRIORITY).value_or(0);
}

std::string ruleText(const NetlinkMessage& entry) {
    return fmt::format("rule {}", priorityOf(entry));
}

/// The request that deletes a route or rule as the kernel listed it.
NetlinkMessage deletionOf(NetlinkMessage entry, std::uint16_t type) {
    // The listed entry keeps its attributes, so the request names exactly this route or rule. The
    // flags of the dump have to be replaced, since they do not describe a request.
    entry.header().nlmsg_type = type;
    entry.header().nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    return entry;
}

/// The rules that nobody keeps; the standby tables see to their own.
void queueUnkeptRules(std::vector<NetlinkMessage>& deletions, std::vector<std::string>& texts) {
    for (NetlinkMessage& entry : ourRules()) {
        std::uint32_t priority = priorityOf(entry);
        // Taking these away here would interfere with what `StandbyFencing` keeps.
        if (StandbyFence::standsWithTheTables(priority)) continue;
        texts.push_back(ruleText(entry));
        deletions.push_back(deletionOf(std::move(entry), RTM_DELRULE));
    }
}

/// Whether a route of ours in this table is still wanted, the hold's aside.
bool keepsTable(std::uint32_t table) {
    return table == RT_TABLE_MAIN || table == StandbyFence::narrowTable || table == StandbyFence::halvesTable;
}

/// Under the lock: the routes of tables that no rule of ours asks any more, and the hold's when nothing is held.
void queueUnkeptRoutes(std::vector<NetlinkMessage>& deletions, std::vector<std::string>& texts) {
    for (NetlinkMessage& entry : ourRoutes()) {
        std::uint32_t table = tableOf(entry);
        bool isHold = table == RT_TABLE_MAIN && isHoldRoute(KernelNetwork::route(entry).destination);
        // The hold's route lies in the main table, which `keepsTable` would always spare, so it is
        // judged by `holdRoute` instead. After `dropHoldRoute` it is queued; while something is
        // held it stays.
        if (isHold ? holdRoute.has_value() : keepsTable(table)) continue;
        texts.push_back(routeText(entry));
        deletions.push_back(deletionOf(std::move(entry), RTM_DELROUTE));
    }
}

} // namespace

void keepHoldRoute(const std::string& link) {
    std::lock_guard lock(keptMutex);
    HoldRoute route{link, HoldServer::serverAddress};
    int error = Netlink().change(std::vector{holdRouteMessage(NLM_F_REPLACE, route)}).front();
    if (error != 0) throw std::system_error(error, std::generic_category(), link);
    // Remembered only once the kernel has accepted it. A failure leaves the earlier wish in place.
    holdRoute = std::move(route);
}

void dropHoldRoute() {
    std::lock_guard lock(keptMutex);
    // Only forgets the route. The next `removeUnwanted` takes it out of the kernel.
    holdRoute.reset();
}

bool isHoldRoute(IPv4Network destination) {
    return destination == IPv4Network::host(HoldServer::serverAddress);
}

FenceRepair restoreAndPrune(StandbyFencing& standby) {
    // Runs before the lock is taken, as it does not touch `holdRoute`.
    FenceRepair repair = standby.restoreAndPrune();
    std::lock_guard lock(keptMutex);
    try {
        repair.merge(restoreHoldRoute());
    } catch (const std::system_error& error) {
        // Keeps the standby's part of the result when the hold's route cannot be asked for.
        repair.notPutBack.push_back(error.what());
    }
    return repair;
}

FenceRemoval removeUnwanted(StandbyFencing& standby) {
    FenceRemoval removal = standby.matchMainTable();
    std::lock_guard lock(keptMutex);
    try {
        std::vector<NetlinkMessage> deletions;
        std::vector<std::string> texts;
        queueUnkeptRules(deletions, texts);
        // Marks where the rules end. With 2 rules and 3 routes queued, indexes 0 and 1 are rules
        // and 2 to 4 are routes.
        std::size_t rules = deletions.size();
        queueUnkeptRoutes(deletions, texts);
        std::vector<int> errors = deletions.empty() ? std::vector<int>{} : Netlink().change(deletions);
        for (std::size_t index = 0; index < errors.size(); ++index) {
            if (errors[index] == 0) {
                (index < rules ? removal.rules : removal.routes).push_back(texts[index]);
            } else if (errors[index] != ENOENT && errors[index] != ESRCH) {
                // Gone meanwhile is no failure.
                removal.notRemoved.push_back(texts[index] + ": " + errorText(errors[index]));
            }
        }
    } catch (const std::system_error& error) {
        removal.notRemoved.emplace_back(error.what());
    }
    return removal;
}

std::vector<std::string> kernelObjects() {
    std::vector<std::string> found;
    for (const auto& entry : ourRoutes()) found.push_back(routeText(entry));
    for (const auto& entry : ourRules()) found.push_back(ruleText(entry));
    return found;
}

std::vector<std::string> removeRulesAndRoutes(StandbyFencing& standby) {
    {
        std::lock_guard lock(keptMutex);
        // Forgotten first, or a later repair would put back what is deleted below. The lock ends
        // with this block.
        holdRoute.reset();
    }
    std::vector<NetlinkMessage> deletions;
    for (NetlinkMessage& entry : ourRoutes()) deletions.push_back(deletionOf(std::move(entry), RTM_DELROUTE));
    for (NetlinkMessage& entry : ourRules()) deletions.push_back(deletionOf(std::move(entry), RTM_DELRULE));
    // The single errors are not looked at, for the listing at the end shows whatever is still
    // there.
    if (!deletions.empty()) Netlink().change(deletions);
    standby.matchMainTable();
    return kernelObjects();
}

// Asks the kernel which route it would take to the destination, and names the foreign rule or
// table if that route leads past ours. Nothing means no detour: the route is in a table of ours or
// the main one, is local, rejects the traffic, or goes out through `link`.
std::optional<std::string> detour(IPv4Address destination, const std::optional<std::string>& link) {
    std::optional<NetlinkMessage> found;
    try {
        found = KernelNetwork::matchingEntry(destination);
    } catch (const std::system_error& error) {
        // Refused, by a route of ours or another's: nothing leads past the tunnel.
        if (error.code().value() == EHOSTUNREACH || error.code().value() == ENETUNREACH) return std::nullopt;
        throw;
    }
    // Holds a value here, since the handler above either returns or throws.
    const NetlinkMessage& entry = *found;
    std::uint32_t table = tableOf(entry);
    bool ours = table == RT_TABLE_MAIN || table == StandbyFence::narrowTable || table == StandbyFence::halvesTable;
    KernelNetwork::Route route = KernelNetwork::route(entry);
    if (ours || table == RT_TABLE_LOCAL || route.isReject) return std::nullopt;
    // Index 0 stands for no link, and is also the answer for an unknown name. Without the test for
    // 0 the two would match.
    if (link && route.link != 0 && route.link == ::if_nametoindex(link->c_str())) return std::nullopt;
    std::optional<std::uint32_t> first;
    fib_rule_hdr request{.family = AF_INET};
    for (const NetlinkMessage& rule : Netlink::dump({RTM_GETRULE, 0, request})) {
        NetlinkAttributes attributes(rule.attributes<fib_rule_hdr>());
        std::uint32_t asked = attributes.number(FRA_TABLE).value_or(rule.family<fib_rule_hdr>().table);
        ByteView protocol = attributes.payload(FRA_PROTOCOL);
        bool isOurs = !protocol.empty() && protocol.front() == NetlinkRouteManager::protocol;
        // Lower numbers are asked first, so the lowest foreign rule for this table is the one
        // named. With rules 100 and 200 both asking table 77, the text is "100: lookup 77".
        if (asked == table && !isOurs && (!first || priorityOf(rule) < *first)) first = priorityOf(rule);
    }
    // No foreign rule names the table, so the table alone has to do.
    if (!first) return fmt::format("table {}", table);
    return fmt::format("{}: lookup {}", *first, table);
}

} // namespace Fence

std::vector<std::string> LinuxFence::owedRecords() const {
    // A claim that resolved has not answered yet would leave its record behind for a moment.
    if (resolved) resolved->settleLastClaim();
    std::vector<std::string> owed;
    for (const std::string& path :
         {paths.supportDirectory + "/resolv-conf.json", paths.runDirectory + "/resolved.json"}) {
        // The file's presence alone counts; its content is not read.
        if (files->exists(path)) owed.push_back(path);
    }
    for (const std::string& name : files->list(paths.runDirectory)) {
        // Matches one file per name, such as "ipv6-eth0.json".
        if (name.starts_with("ipv6-") && name.ends_with(".json")) owed.push_back(paths.runDirectory + "/" + name);
    }
    return owed;
}

bool LinuxFence::natTableStands() const {
    return nat && nat->tableIsThere();
}

std::vector<std::string> LinuxFence::list() {
    return listedAfter([] { return Fence::kernelObjects(); });
}

std::vector<std::string> LinuxFence::removeAllButSettings() {
    // The NAT table and the packet filter go before the listing, so that it shows only what
    // resisted. The record files are listed but not removed.
    if (natTableStands()) nat->remove();
    std::optional<std::string> packetFilterLeft = packetFilter ? packetFilter->remove() : std::nullopt;
    std::vector<std::string> left = listedAfter([this] { return Fence::removeRulesAndRoutes(*standby); });
    // If the filter's table still stands, the listing already names it, and the failure would be a
    // second entry for the same thing.
    if (packetFilterLeft && std::ranges::find(left, FencePacketFilter::tableText) == left.end())
        left.push_back(*packetFilterLeft);
    return left;
}

FenceRepair LinuxFence::restorePacketFilter() {
    return packetFilter ? packetFilter->restore() : FenceRepair{};
}

std::optional<std::string> LinuxFence::detour(IPv4Address destination, const std::optional<std::string>& link) try {
    return Fence::detour(destination, link);
} catch (const std::system_error&) {
    // A route that cannot be asked for is the checks' own to report.
    return std::nullopt;
}

// Takes the kernel part as a function, so that a removal runs first and the tables and records are
// looked at afterwards. An exception from it becomes an entry, so an empty list is never the
// result of a failed read of routes or rules.
std::vector<std::string> LinuxFence::listedAfter(const std::function<std::vector<std::string>()>& kernelObjects) {
    std::vector<std::string> found;
    try {
        found = kernelObjects();
    } catch (const std::system_error& error) {
        // What cannot be read may still stand.
        found.push_back(error.what());
    }
    if (natTableStands()) found.emplace_back("nft table ip nimbrel");
    if (packetFilter && packetFilter->stands()) found.emplace_back(FencePacketFilter::tableText);
    for (std::string& record : owedRecords()) found.push_back(std::move(record));
    return found;
}

} // namespace nimbrel
