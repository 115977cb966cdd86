#include "Platform/Linux/FencePacketFilter.h"

#include <fmt/format.h>
#include <arpa/inet.h>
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
const std::array<IPv4Network, 3> alwaysLocal{IPv4Network::host(IPv4Address(255, 255, 255, 255)),
                                             IPv4Network::multicast, IPv4Network::linkLocal};

bool isSafeName(const std::string& name) {
    return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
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

std::string elements(std::span<const IPv4Network> networks) {
    std::string text;
    for (IPv4Network network : networks) {
        if (!text.empty()) text += ", ";
        text += network.cidr();
    }
    return text;
}

void addSet(std::string& script, const std::string& name, std::vector<IPv4Network> networks) {
    script += fmt::format("add set ip {} {} {{ type ipv4_addr; flags interval; }}\n", table, name);
    if (auto kept = outermost(std::move(networks)); !kept.empty())
        script += fmt::format("add element ip {} {} {{ {} }}\n", table, name, elements(kept));
}

void addRule(std::string& script, const std::string& rule) {
    script += fmt::format("add rule ip {} output {}\n", table, rule);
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

FileDescriptor scriptInput(const std::string& script) {
    FileDescriptor input(::memfd_create("nimbrel-fence", MFD_CLOEXEC));
    if (!input || !DescriptorIO::writeAll(input.get(), script) || ::lseek(input.get(), 0, SEEK_SET) != 0)
        throw std::system_error(errno, std::generic_category(), "memfd");
    return input;
}

} // namespace

std::string script(const PacketFence& wanted, std::span<const IPv4Network> connected,
                   std::span<const IPv4Network> passing) {
    if (wanted.empty()) return removal();
    std::string script = removal();
    script += fmt::format("add table ip {}\n", table);
    script += fmt::format("add chain ip {} output {{ type filter hook output priority filter; policy accept; }}\n",
                          table);
    addRule(script, "oifname \"lo\" accept");
    addSet(script, "servers", wanted.servers);
    addRule(script, "ip daddr @servers accept");
    for (std::size_t index = 0; index < wanted.zones.size(); ++index) {
        const PacketFence::Zone& zone = wanted.zones[index];
        std::string name = fmt::format("zone{}", index);
        addSet(script, name, zone.destinations);
        bool through = zone.tunnel && isSafeName(*zone.tunnel);
        addRule(script, fmt::format("ip daddr @{} {}{}", name,
                                    through ? fmt::format("oifname != \"{}\" ", *zone.tunnel) : "", refusal));
    }
    if (wanted.exit) {
        std::vector<IPv4Network> allowed = wanted.exit->allowed;
        allowed.insert(allowed.end(), connected.begin(), connected.end());
        allowed.insert(allowed.end(), alwaysLocal.begin(), alwaysLocal.end());
        addSet(script, "exit_allowed", std::move(allowed));
        script += fmt::format("add set ip {} exit_hosts {{ type ipv4_addr; }}\n", table);
        script += letThrough(passing);
        if (std::string links = linkSet(wanted.ourLinks); !links.empty())
            addRule(script, fmt::format("oifname {{ {} }} accept", links));
        addRule(script, "ip daddr @exit_allowed accept");
        addRule(script, "ip daddr @exit_hosts accept");
        addRule(script, refusal);
    }
    return script;
}

std::string removal() {
    return fmt::format("add table ip {0}\ndelete table ip {0}\n", table);
}

std::string letThrough(std::span<const IPv4Network> hosts) {
    std::string addresses;
    for (IPv4Network host : hosts) {
        if (!host.isHost()) continue;
        if (!addresses.empty()) addresses += ", ";
        addresses += host.address().description();
    }
    if (addresses.empty()) return {};
    return fmt::format("add element ip {} exit_hosts {{ {} }}\n", table, addresses);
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
    if (auto generation = currentGeneration(); generation && *child->status() == 0) {
        ownGenerations.push_back(*generation);
        if (ownGenerations.size() > 32) ownGenerations.pop_front();
    }
    return {*child->status(), said, ""};
} catch (const std::system_error& error) {
    return {CommandResult::notStarted, "", std::string("nft: ") + error.what()};
}

std::optional<std::uint32_t> generationOf(const nlmsghdr& message) {
    if (message.nlmsg_type != ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWGEN) ||
        message.nlmsg_len < NLMSG_SPACE(sizeof(nfgenmsg)))
        return std::nullopt;
    auto start = reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_SPACE(sizeof(nfgenmsg));
    ByteView id = NetlinkAttributes(ByteView(start, message.nlmsg_len - NLMSG_SPACE(sizeof(nfgenmsg))))
                      .payload(NFTA_GEN_ID);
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
    if (fence.empty() && wanted.empty() && loaded) return std::nullopt;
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
        bool passes = letThroughAt.contains(host) || std::ranges::any_of(wanted.exit->allowed, [&](IPv4Network each) {
                          return each.contains(host);
                      });
        if (!passes) fresh.push_back(host);
    }
    std::string script = FencePacketFilter::letThrough(fresh);
    if (script.empty()) return;
    for (IPv4Network host : fresh) letThroughAt.insert_or_assign(host, Deadline(FencePacketFilter::passingFor));
    // Only a table that stands takes them; one that is gone is loaded whole, with these, by the next change.
    if (!run(script).succeeded()) loaded.reset();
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
    loaded.reset();
    return load();
}

FenceRepair PacketFilterLayer::restoreIfGone() {
    {
        std::lock_guard guard(lock);
        if (wanted.empty()) return {};
    }
    if (stands()) return {};
    return restore();
}

std::optional<std::string> PacketFilterLayer::remove() {
    std::lock_guard guard(lock);
    wanted = {};
    CommandResult result = run(FencePacketFilter::removal());
    loaded = result.succeeded() ? std::optional<std::string>(FencePacketFilter::removal()) : std::nullopt;
    if (result.succeeded()) return std::nullopt;
    return std::string(FencePacketFilter::tableText) + ": " + result.combined();
}

bool PacketFilterLayer::stands() {
    return run(fmt::format("list table ip {}\n", FencePacketFilter::table)).succeeded();
}

FenceRepair PacketFilterLayer::load() {
    std::string script = FencePacketFilter::script(wanted, connectedNetworks(), passingHosts());
    if (loaded == script) return {};
    CommandResult result = run(script);
    if (!result.succeeded()) {
        loaded.reset();
        return {.notPutBack = {std::string(FencePacketFilter::tableText) + ": " + result.combined()}};
    }
    loaded = script;
    if (wanted.empty()) return {};
    return {.putBack = {FencePacketFilter::tableText}};
}

} // namespace nimbrel
