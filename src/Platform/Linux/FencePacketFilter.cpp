#include "Platform/Linux/FencePacketFilter.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <deque>

#include "Base/FileDescriptor.h"
#include "Platform/ChildProcess.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NftablesNetlink.h"
#include "Platform/Linux/ResolvedSplitDNS.h"

namespace nimbrel {
namespace FencePacketFilter {
namespace {

constexpr const char* nft = "/usr/sbin/nft";
constexpr Seconds loadLimit = 5;
/// Long beside the moment that the engine takes to plan the routes of a direct answer.
constexpr Seconds passingFor = 60;
/// The refusal of the reject routes, so that a program sees the same error whichever layer refuses.
constexpr const char* refusal = "counter reject with icmp type host-unreachable";
/// What never leaves by a link of the machine's network: broadcasts, multicasts and the link's own addresses.
const std::array<IPv4Network, 3> alwaysLocal{IPv4Network::host(IPv4Address(255, 255, 255, 255)), IPv4Network::multicast,
                                             IPv4Network::linkLocal};

bool isSafeName(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
               std::string::npos;
}

/// Each destination once, and none inside another: an interval set refuses elements that overlap.
std::vector<IPv4Network> outermost(std::vector<IPv4Network> networks) {
    std::ranges::sort(networks, [](IPv4Network left, IPv4Network right) {
        return std::pair(left.address().value, left.prefixLength()) <
               std::pair(right.address().value, right.prefixLength());
    });
    std::vector<IPv4Network> kept;
    for (IPv4Network network : networks) {
        if (kept.empty() || !kept.back().contains(network)) kept.push_back(network);
    }
    return kept;
}

std::string elementText(const TableContents::Set& set) {
    std::string text;
    for (IPv4Network network : set.elements) {
        if (!text.empty()) text += ", ";
        text += set.intervals ? network.cidr() : network.address().description();
    }
    return text;
}

std::string elementChange(const char* verb, const TableContents::Set& set) {
    if (set.elements.empty()) return {};
    return fmt::format("{} element ip {} {} {{ {} }}\n", verb, table, set.name, elementText(set));
}

void addSet(TableContents& contents, std::string name, std::vector<IPv4Network> networks) {
    contents.shape += fmt::format("add set ip {} {} {{ type ipv4_addr; flags interval; }}\n", table, name);
    contents.sets.push_back({std::move(name), true, outermost(std::move(networks))});
}

void addRule(TableContents& contents, const std::string& rule) {
    contents.shape += fmt::format("add rule ip {} output {}\n", table, rule);
}

std::string linkSet(const std::vector<std::string>& links) {
    std::string text;
    for (const std::string& link : links) {
        if (!isSafeName(link)) continue;
        text += (text.empty() ? "" : ", ") + fmt::format("\"{}\"", link);
    }
    return text;
}

/// Held through each load until its generation is noted, so that the watcher, which asks under it, never takes a
/// notice of ours for another's.
std::mutex loadsLock;
/// The generations of the last loads: a notice may be read well after its load.
std::deque<std::uint32_t> ownGenerations;

/// The generation of the rules now. Another program's change between a load and this question makes its generation
/// pass for ours, and ours for another's: the one load more that follows covers both.
std::optional<std::uint32_t> currentGeneration() {
    FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER));
    if (!socket) return std::nullopt;
    struct {
        nlmsghdr header;
        nfgenmsg family;
    } request{{.nlmsg_len = sizeof request,
               .nlmsg_type = (NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETGEN,
               .nlmsg_flags = NLM_F_REQUEST},
              {.nfgen_family = AF_UNSPEC, .version = NFNETLINK_V0}};
    timeval limit{.tv_sec = 1};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::send(socket.get(), &request, sizeof request, 0) != sizeof request) return std::nullopt;
    alignas(nlmsghdr) std::array<char, 512> reply;
    ssize_t size = ::recv(socket.get(), reply.data(), reply.size(), 0);
    const auto& header = *reinterpret_cast<const nlmsghdr*>(reply.data());
    if (size < static_cast<ssize_t>(NLMSG_SPACE(sizeof(nfgenmsg))) || header.nlmsg_len > size) return std::nullopt;
    return generationOf(header);
}

/// Under the lock.
void noteOwn(std::uint32_t generation) {
    ownGenerations.push_back(generation);
    if (ownGenerations.size() > 32) ownGenerations.pop_front();
}

FileDescriptor scriptInput(const std::string& script) {
    FileDescriptor input(::memfd_create("nimbrel-fence", MFD_CLOEXEC));
    if (!input || !DescriptorIO::writeAll(input.get(), script) || ::lseek(input.get(), 0, SEEK_SET) != 0)
        throw std::system_error(errno, std::generic_category(), "memfd");
    return input;
}

} // namespace

TableContents contents(const PacketFence& wanted, std::span<const IPv4Network> connected,
                       std::span<const IPv4Network> passing) {
    TableContents contents;
    if (wanted.empty()) return contents;
    contents.shape = fmt::format("add table ip {}\n", table);
    contents.shape +=
        fmt::format("add chain ip {} output {{ type filter hook output priority filter; policy accept; }}\n", table);
    addRule(contents, "oifname \"lo\" accept");
    addSet(contents, "passing", wanted.passing);
    addRule(contents, "ip daddr @passing accept");
    for (std::size_t index = 0; index < wanted.zones.size(); ++index) {
        const PacketFence::Zone& zone = wanted.zones[index];
        std::string name = fmt::format("zone{}", index);
        addSet(contents, name, zone.destinations);
        bool through = zone.tunnel && isSafeName(*zone.tunnel);
        addRule(contents, fmt::format("ip daddr @{} {}{}", name,
                                      through ? fmt::format("oifname != \"{}\" ", *zone.tunnel) : "", refusal));
    }
    if (wanted.exit) {
        // The direct list's addresses change with every answer, its networks with the settings: a change of a set
        // of single addresses costs nothing beside one of intervals, which nft reads whole for each change.
        std::vector<IPv4Network> networks(connected.begin(), connected.end());
        networks.insert(networks.end(), alwaysLocal.begin(), alwaysLocal.end());
        std::vector<IPv4Network> hosts(passing.begin(), passing.end());
        for (IPv4Network allowed : wanted.exit->allowed) (allowed.isHost() ? hosts : networks).push_back(allowed);
        addSet(contents, "exit_allowed", std::move(networks));
        contents.shape += fmt::format("add set ip {} exit_hosts {{ type ipv4_addr; }}\n", table);
        std::erase_if(hosts, [](IPv4Network host) { return !host.isHost(); });
        contents.sets.push_back({"exit_hosts", false, outermost(std::move(hosts))});
        // The name hold's link refuses what it is sent itself, as a closed port does.
        std::vector<std::string> links = wanted.ourLinks;
        links.emplace_back(ResolvedSplitDNS::holdingLink);
        addRule(contents, fmt::format("oifname {{ {} }} accept", linkSet(links)));
        addRule(contents, "ip daddr @exit_allowed accept");
        addRule(contents, "ip daddr @exit_hosts accept");
        addRule(contents, refusal);
    }
    return contents;
}

std::string script(const TableContents& contents) {
    std::string script = removal();
    if (contents.shape.empty()) return script;
    script += contents.shape;
    for (const TableContents::Set& set : contents.sets) script += elementChange("add", set);
    return script;
}

std::string script(const PacketFence& wanted, std::span<const IPv4Network> connected,
                   std::span<const IPv4Network> passing) {
    return script(contents(wanted, connected, passing));
}

std::optional<std::vector<SetChange>> changes(const TableContents& from, const TableContents& to) {
    if (from.shape != to.shape || from.shape.empty() || from.sets.size() != to.sets.size()) return std::nullopt;
    std::vector<SetChange> changed;
    for (std::size_t index = 0; index < to.sets.size(); ++index) {
        const TableContents::Set& before = from.sets[index];
        const TableContents::Set& after = to.sets[index];
        SetChange change{{after.name, after.intervals, {}}, {after.name, after.intervals, {}}};
        std::ranges::set_difference(before.elements, after.elements, std::back_inserter(change.gone.elements));
        std::ranges::set_difference(after.elements, before.elements, std::back_inserter(change.come.elements));
        if (!change.gone.elements.empty() || !change.come.elements.empty()) changed.push_back(std::move(change));
    }
    return changed;
}

std::string script(std::span<const SetChange> changed) {
    // What goes first, so that a wider network may take the place of those inside it.
    std::string deletions;
    std::string additions;
    for (const SetChange& change : changed) {
        deletions += elementChange("delete", change.gone);
        additions += elementChange("add", change.come);
    }
    return deletions + additions;
}

int changeHosts(std::span<const IPv4Network> gone, std::span<const IPv4Network> come) {
    std::lock_guard guard(loadsLock);
    int error = NftablesNetlink::changeSetElements(table, "exit_hosts", gone, come);
    if (auto generation = currentGeneration(); generation && error == 0) noteOwn(*generation);
    return error;
}

std::string removal() {
    return fmt::format("add table ip {0}\ndelete table ip {0}\n", table);
}

CommandResult runNft(const std::string& script) try {
    Pipe output;
    std::lock_guard guard(loadsLock);
    auto child = ChildProcess::spawn(nft, {"-f", "-"}, ChildEnvironment::base(),
                                     {.input = scriptInput(script), .output = std::move(output.writeEnd)});
    std::string said;
    const Deadline deadline(loadLimit);
    while (output.readEnd && !deadline.expired()) {
        if (DescriptorIO::wait(output.readEnd.get(), POLLIN, deadline) &&
            DescriptorIO::readSome(output.readEnd.get(), said) <= 0)
            output.readEnd.reset();
    }
    while (!child->status() && !deadline.expired()) DescriptorIO::wait(child->endedDescriptor(), POLLIN, deadline);
    if (!child->status()) {
        child->signal(SIGKILL);
        return {CommandResult::timedOut, said, "nft: timed out"};
    }
    if (auto generation = currentGeneration(); generation && *child->status() == 0) noteOwn(*generation);
    return {*child->status(), said, ""};
} catch (const std::system_error& error) {
    return {CommandResult::notStarted, "", std::string("nft: ") + error.what()};
}

std::optional<std::uint32_t> generationOf(const nlmsghdr& message) {
    if (message.nlmsg_type != ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWGEN) ||
        message.nlmsg_len < NLMSG_SPACE(sizeof(nfgenmsg)))
        return std::nullopt;
    auto start = reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_SPACE(sizeof(nfgenmsg));
    ByteView id =
        NetlinkAttributes(ByteView(start, message.nlmsg_len - NLMSG_SPACE(sizeof(nfgenmsg)))).payload(NFTA_GEN_ID);
    if (id.size() != sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, id.data(), sizeof value);
    return ntohl(value);
}

bool isOwnGeneration(std::uint32_t generation) {
    std::lock_guard guard(loadsLock);
    return std::ranges::find(ownGenerations, generation) != ownGenerations.end();
}

} // namespace FencePacketFilter

namespace {

using FencePacketFilter::changeHosts;
using FencePacketFilter::SetChange;

std::size_t rulesIn(const std::string& shape) {
    std::size_t rules = 0;
    for (auto at = shape.find("add rule "); at != std::string::npos; at = shape.find("add rule ", at + 1)) ++rules;
    return rules;
}

std::vector<IPv4Network> machineNetworks() try {
    std::vector<IPv4Network> networks;
    for (const KernelNetwork::Address& address : KernelNetwork::addresses()) networks.push_back(address.onLink);
    return networks;
} catch (const std::system_error&) {
    return {};
}

} // namespace

PacketFilterLayer::PacketFilterLayer() : PacketFilterLayer(FencePacketFilter::runNft, machineNetworks) {}

std::optional<std::string> PacketFilterLayer::follow(const PacketFence& fence) {
    std::lock_guard guard(lock);
    if (fence.empty() && wanted.empty() && loaded && loaded->shape.empty()) return std::nullopt;
    wanted = fence;
    FenceRepair repair = load();
    if (repair.notPutBack.empty()) return std::nullopt;
    return repair.notPutBack.front();
}

void PacketFilterLayer::letThrough(std::span<const IPv4Network> hosts) {
    std::lock_guard guard(lock);
    if (!wanted.exit) return;
    std::vector<IPv4Network> fresh;
    for (IPv4Network host : hosts) {
        bool passes = letThroughAt.contains(host) ||
                      std::ranges::any_of(wanted.exit->allowed, [&](IPv4Network each) { return each.contains(host); });
        if (!passes) fresh.push_back(host);
    }
    if (fresh.empty()) return;
    for (IPv4Network host : fresh) letThroughAt.insert_or_assign(host, Deadline(FencePacketFilter::passingFor));
    // Only a table that stands takes them; one that is gone is loaded whole, with these, by the next change.
    if (changeHosts({}, fresh) != 0 || !loaded || loaded->sets.empty()) {
        loaded.reset();
        return;
    }
    std::vector<IPv4Network>& passing = loaded->sets.back().elements;
    passing.insert(passing.end(), fresh.begin(), fresh.end());
    std::ranges::sort(passing);
}

std::vector<IPv4Network> PacketFilterLayer::passingHosts() {
    std::erase_if(letThroughAt, [&](const auto& entry) {
        return entry.second.expired() || !wanted.exit ||
               std::ranges::any_of(wanted.exit->allowed, [&](IPv4Network each) { return each.contains(entry.first); });
    });
    std::vector<IPv4Network> hosts;
    for (const auto& [host, until] : letThroughAt) hosts.push_back(host);
    return hosts;
}

FenceRepair PacketFilterLayer::restore() {
    std::lock_guard guard(lock);
    if (wanted.empty()) return {};
    // Another program's change elsewhere in the filter (a container's rules, the sharing NAT) leaves the table whole:
    // its rules are counted over netlink, which costs nothing beside loading thousands of networks again.
    bool whole = loaded && !loaded->shape.empty() &&
                 NftablesNetlink::ruleCount(FencePacketFilter::table, "output") == rulesIn(loaded->shape);
    if (whole) return {};
    loaded.reset();
    return load();
}

std::optional<std::string> PacketFilterLayer::remove() {
    std::lock_guard guard(lock);
    wanted = {};
    CommandResult result = run(FencePacketFilter::removal());
    loaded = result.succeeded() ? std::optional<TableContents>(TableContents{}) : std::nullopt;
    if (result.succeeded()) return std::nullopt;
    return std::string(FencePacketFilter::tableText) + ": " + result.combined();
}

bool PacketFilterLayer::apply(std::span<const SetChange> changed, TableContents& contents) {
    std::vector<SetChange> intervals;
    for (const SetChange& change : changed) {
        if (change.come.intervals) {
            intervals.push_back(change);
            continue;
        }
        // A deletion makes the kernel wait for every reader of the set, some 25 ms: the addresses that the plan has
        // dropped go in batches, and pass meanwhile, where the routes send them into the exit all the same.
        bool deleting = change.gone.elements.size() >= FencePacketFilter::hostsDeletedAtOnce;
        if (changeHosts(deleting ? change.gone.elements : std::vector<IPv4Network>{}, change.come.elements) != 0)
            return false;
        if (deleting) continue;
        auto set = std::ranges::find(contents.sets, change.come.name, &TableContents::Set::name);
        set->elements.insert(set->elements.end(), change.gone.elements.begin(), change.gone.elements.end());
        std::ranges::sort(set->elements);
    }
    return intervals.empty() || run(FencePacketFilter::script(intervals)).succeeded();
}

bool PacketFilterLayer::stands() {
    return run(fmt::format("list table ip {}\n", FencePacketFilter::table)).succeeded();
}

FenceRepair PacketFilterLayer::load() {
    TableContents contents = FencePacketFilter::contents(wanted, connectedNetworks(), passingHosts());
    if (loaded == contents) return {};
    // A change of the sets' elements alone is made as such: a table of thousands of networks is loaded whole only
    // when its rules change.
    if (auto changed = loaded ? FencePacketFilter::changes(*loaded, contents) : std::nullopt;
        changed && apply(*changed, contents)) {
        loaded = std::move(contents);
        return {};
    }
    CommandResult result = run(FencePacketFilter::script(contents));
    if (!result.succeeded()) {
        loaded.reset();
        return {.notPutBack = {std::string(FencePacketFilter::tableText) + ": " + result.combined()}};
    }
    loaded = std::move(contents);
    if (wanted.empty()) return {};
    return {.putBack = {FencePacketFilter::tableText}};
}

} // namespace nimbrel
