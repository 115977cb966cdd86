#include "Platform/Linux/FencePacketFilter.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <csignal>
#include <deque>

#include "Base/FileDescriptor.h"
#include "Platform/ChildProcess.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/KernelNetwork.h"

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

std::mutex loadsLock;
/// The last loaders started: a notice may be read after its loader has ended.
std::deque<pid_t> ownLoads;

void noteOwnLoad(pid_t process) {
    std::lock_guard guard(loadsLock);
    ownLoads.push_back(process);
    if (ownLoads.size() > 32) ownLoads.pop_front();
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
    std::vector<IPv4Network> addresses;
    for (IPv4Network host : hosts) {
        if (host.isHost()) addresses.push_back(host);
    }
    if (addresses.empty()) return {};
    return fmt::format("add element ip {} exit_hosts {{ {} }}\n", table, elements(addresses));
}

CommandResult runNft(const std::string& script) try {
    Pipe output;
    auto child = ChildProcess::spawn(nft, {"-f", "-"}, ChildEnvironment::base(),
                                     {.input = scriptInput(script), .output = std::move(output.writeEnd)});
    noteOwnLoad(child->id());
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
    return {*child->status(), said, ""};
} catch (const std::system_error& error) {
    return {CommandResult::notStarted, "", std::string("nft: ") + error.what()};
}

bool isOwnLoad(pid_t process) {
    std::lock_guard guard(loadsLock);
    return std::ranges::find(ownLoads, process) != ownLoads.end();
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
