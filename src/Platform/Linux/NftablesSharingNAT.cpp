#include "Platform/Linux/NftablesSharingNAT.h"

#include <fmt/format.h>

#include "Base/FileDescriptor.h"
#include "Platform/Linux/KernelNetwork.h"

namespace nimbrel {
namespace {

constexpr const char* nft = "/usr/sbin/nft";

/// One transaction, so that there is no moment without rules. Only a table that exists can be deleted. Only the
/// shared networks are masqueraded, arriving on their own bridges: with no source matched, anyone who can send a
/// packet to this machine would leave through the exit under the user's address.
std::string rules(const std::string& interface, std::optional<int> mss, const SharedNetworks& shared) {
    std::string script = R"(add table ip nimbrel
delete table ip nimbrel
add table ip nimbrel
add chain ip nimbrel postrouting { type nat hook postrouting priority srcnat; }
)";
    for (const auto& [bridge, network] : shared) {
        script += fmt::format("add rule ip nimbrel postrouting iifname \"{}\" ip saddr {} oifname \"{}\" masquerade\n",
                              bridge, network.description(), interface);
    }
    script += "add chain ip nimbrel forward { type filter hook forward priority mangle; }\n";
    if (!mss) return script;
    for (const char* direction : {"oifname", "iifname"}) {
        script += fmt::format(
            "add rule ip nimbrel forward {} \"{}\" tcp flags & (syn | rst) == syn "
            "tcp option maxseg size set {}\n",
            direction, interface, *mss);
    }
    return script;
}

bool isSafeName(const std::string& name) {
    return name.find_first_of("\"\\\n*") == std::string::npos;
}

/// The private networks of the bridges that carry no default route, by bridge name.
SharedNetworks sharedNetworks() {
    std::map<std::uint32_t, std::string> bridges;
    auto inner = KernelNetwork::innerBridges();
    for (const auto& link : KernelNetwork::links()) {
        if (inner.contains(link.index) && isSafeName(link.name)) bridges[link.index] = link.name;
    }
    SharedNetworks shared;
    for (const auto& address : KernelNetwork::addresses()) {
        auto bridge = bridges.find(address.link);
        if (bridge != bridges.end() && address.subnet.address.isPrivate())
            shared.emplace(bridge->second, address.subnet.network());
    }
    return shared;
}

} // namespace

std::optional<std::string> NftablesSharingNAT::apply(const std::string& interface, std::optional<int> mss) {
    if (!isSafeName(interface)) return interface + ": " + errorText(EINVAL);
    SharedNetworks shared;
    try {
        shared = sharedNetworks();
    } catch (const std::system_error& error) {
        return error.what();
    }
    // With no guests there is nothing to translate or clamp, and connecting need not wait for nft.
    if (shared.empty()) {
        if (tableStands) remove();
        applied = Applied{interface, mss, {}};
        return std::nullopt;
    }
    CommandResult result = commands->run(nft, {rules(interface, mss, shared)});
    if (!result.succeeded()) {
        applied.reset();
        return "nft: " + result.combined();
    }
    applied = Applied{interface, mss, std::move(shared)};
    tableStands = true;
    return std::nullopt;
}

void NftablesSharingNAT::remove() {
    applied.reset();
    tableStands = false;
    commands->run(nft, {"delete", "table", "ip", "nimbrel"});
}

bool NftablesSharingNAT::tableIsThere() {
    return commands->run(nft, {"list", "table", "ip", "nimbrel"}).succeeded();
}

bool NftablesSharingNAT::stillApplied() {
    if (!applied || !tableStands) return true;
    CommandResult listed = commands->run(nft, {"list", "table", "ip", "nimbrel"});
    if (!listed.succeeded()) return false;
    auto count = [&](std::string_view rule) {
        std::size_t found = 0;
        for (auto at = listed.output.find(rule); at != std::string::npos; at = listed.output.find(rule, at + 1))
            ++found;
        return found;
    };
    // A table whose chains another program has emptied stands, and does nothing.
    return count(" masquerade") == applied->shared.size() && count("maxseg size set") == (applied->mss ? 2 : 0);
}

std::vector<IPv4Address> NftablesSharingNAT::sharedNetworkAddresses() try {
    auto bridges = KernelNetwork::innerBridges();
    std::vector<IPv4Address> shared;
    for (const auto& address : KernelNetwork::addresses()) {
        if (bridges.contains(address.link) && address.subnet.address.isPrivate())
            shared.push_back(address.subnet.address);
    }
    followBridges();
    return shared;
} catch (const std::system_error&) {
    return {};
}

void NftablesSharingNAT::followBridges() {
    if (!applied || sharedNetworks() == applied->shared) return;
    auto [interface, mss, shared] = *applied;
    apply(interface, mss);
}

} // namespace nimbrel
