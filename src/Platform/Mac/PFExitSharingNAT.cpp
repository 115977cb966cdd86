#include "Platform/Mac/PFExitSharingNAT.h"

#include <fmt/format.h>

#include "Base/Collections.h"

namespace nimbrel {
namespace {

constexpr const char* pfctl = "/sbin/pfctl";
// The stock pf.conf evaluates every anchor below com.apple, so the main rule set need not be touched.
constexpr const char* anchor = "com.apple/nimbrel";

bool isSharedBridge(const std::string& interface, IPv4Address address) {
    return interface.starts_with("bridge") && address.isPrivate();
}

/// Only the shared bridges' own networks are translated: with any source, a neighbour who routes through this
/// machine would leave through the exit under the user's address.
std::string rules(const std::string& interface, std::optional<int> mss, const std::vector<std::string>& bridges) {
    std::string script = mss ? fmt::format("scrub on {} inet proto tcp all max-mss {}\n", interface, *mss) : "";
    for (const std::string& bridge : bridges) {
        script += fmt::format("nat on {0} inet from ({1}:network) to any -> ({0})\n", interface, bridge);
    }
    return script;
}

} // namespace

std::optional<std::string> PFExitSharingNAT::apply(const std::string& interface, std::optional<int> mss) {
    try {
        files->write(rulesPath, rules(interface, mss, sharedBridges()), 0600);
    } catch (const FileStoreError& error) {
        return error.what();
    }
    CommandResult result = commands->run(pfctl, {"-a", anchor, "-f", rulesPath});
    if (result.succeeded()) return std::nullopt;
    return "pfctl: " + result.combined();
}

void PFExitSharingNAT::remove() {
    // The file is written before the rules are loaded and removed after them, so it is the record that they may exist.
    if (!files->exists(rulesPath)) return;
    // Loading no rules empties the anchor; "-F all" would drop the states of every other program too.
    if (commands->run(pfctl, {"-a", anchor, "-f", "/dev/null"}).succeeded()) files->remove(rulesPath);
}

std::vector<IPv4Address> PFExitSharingNAT::sharedNetworkAddresses() {
    std::vector<IPv4Address> addresses;
    for (const auto& [interface, address] : interfaceAddresses()) {
        if (isSharedBridge(interface, address)) addresses.push_back(address);
    }
    return uniqued(addresses);
}

std::vector<std::string> PFExitSharingNAT::sharedBridges() const {
    std::vector<std::string> bridges;
    for (const auto& [interface, address] : interfaceAddresses()) {
        if (isSharedBridge(interface, address)) bridges.push_back(interface);
    }
    return uniqued(bridges);
}

} // namespace nimbrel
