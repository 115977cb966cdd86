#include "Platform/Linux/NftablesSharingNAT.h"

#include <fmt/format.h>

#include "Base/FileDescriptor.h"
#include "Platform/Linux/KernelNetwork.h"

namespace nimbrel {
namespace {

constexpr const char* nft = "/usr/sbin/nft";

/// One transaction, so that there is no moment without rules. Only a table that exists can be deleted.
std::string rules(const std::string& interface, std::optional<int> mss) {
    std::string script = fmt::format(R"(add table ip nimbrel
delete table ip nimbrel
add table ip nimbrel
add chain ip nimbrel postrouting {{ type nat hook postrouting priority srcnat; }}
add rule ip nimbrel postrouting oifname "{}" masquerade
add chain ip nimbrel forward {{ type filter hook forward priority mangle; }}
)",
                                     interface);
    if (!mss) return script;
    for (const char* direction : {"oifname", "iifname"}) {
        script += fmt::format(
            "add rule ip nimbrel forward {} \"{}\" tcp flags & (syn | rst) == syn "
            "tcp option maxseg size set {}\n",
            direction, interface, *mss);
    }
    return script;
}

} // namespace

std::optional<std::string> NftablesSharingNAT::apply(const std::string& interface, std::optional<int> mss) {
    if (interface.find_first_of("\"\\\n*") != std::string::npos) return interface + ": " + errorText(EINVAL);
    CommandResult result = commands->run(nft, {rules(interface, mss)});
    return result.succeeded() ? std::nullopt : std::optional("nft: " + result.combined());
}

void NftablesSharingNAT::remove() {
    commands->run(nft, {"delete", "table", "ip", "nimbrel"});
}

std::vector<IPv4Address> NftablesSharingNAT::sharedNetworkAddresses() try {
    auto bridges = KernelNetwork::innerBridges();
    std::vector<IPv4Address> shared;
    for (const auto& address : KernelNetwork::addresses()) {
        if (bridges.contains(address.link) && address.subnet.address.isPrivate())
            shared.push_back(address.subnet.address);
    }
    return shared;
} catch (const std::system_error&) {
    return {};
}

} // namespace nimbrel
