/*
 * Reads and changes the DNS servers, IPv6 mode and proxy settings of network services by running
 * networksetup, and asks scutil about the proxies in effect. Most readings go through read, which
 * pairs a command with its parser from NetworkSetupOutput. The two settings that are lists go
 * through setList.
 */
#include "Platform/Mac/NetworkSetupController.h"

#include "Base/Collections.h"
#include "Base/Match.h"
#include "Parsing/NetworkSetupOutput.h"
#include "Parsing/PhysicalInterface.h"

namespace nimbrel {

using Texts = std::vector<std::string>;

// Value follows from the parser's return type. A failed command gives nothing and its output is
// never parsed, so a caller can tell a setting that could not be read from one that is empty.
template <class Value>
std::optional<Value> NetworkSetupController::read(const Texts& arguments, Value (*parse)(std::string_view)) {
    const CommandResult result = commands->run(networksetup, arguments);
    if (!result.succeeded()) return std::nullopt;
    return parse(result.output);
}

// networksetup clears a list only when given the word "Empty". No DNS servers for "Wi-Fi" thus
// become: -setdnsservers Wi-Fi Empty.
bool NetworkSetupController::setList(const std::string& option, const std::string& service, const Texts& items) {
    Texts arguments{option, service};
    append(arguments, items.empty() ? Texts{"Empty"} : items);
    return commands->run(networksetup, arguments).succeeded();
}

std::optional<std::vector<NetworkServiceInfo>> NetworkSetupController::services() {
    const auto listed = read({"-listnetworkserviceorder"}, NetworkSetupOutput::parseServiceOrder);
    if (!listed) return std::nullopt;
    return mapped(*listed, [](const NetworkSetupOutput::Service& each) {
        return NetworkServiceInfo{each.name, each.device, each.enabled, PhysicalInterface::isPhysical(each.device)};
    });
}

std::optional<Texts> NetworkSetupController::dnsServers(const std::string& service) {
    return read({"-getdnsservers", service}, NetworkSetupOutput::parseDNSServers);
}

bool NetworkSetupController::setDNSServers(const std::string& service, const Texts& servers) {
    return setList("-setdnsservers", service, servers);
}

std::optional<IPv6Setting> NetworkSetupController::ipv6(const std::string& service) {
    return read({"-getinfo", service}, NetworkSetupOutput::parseIPv6);
}

bool NetworkSetupController::setIPv6(const std::string& service, const IPv6Setting& setting) {
    const Texts arguments = match(
        setting, [&](IPv6::Automatic) { return Texts{"-setv6automatic", service}; },
        [&](IPv6::Off) { return Texts{"-setv6off", service}; },
        [&](IPv6::LinkLocal) { return Texts{"-setv6LinkLocal", service}; },
        [&](const IPv6::Manual& manual) {
            // Without a router the last argument is an empty string and is not dropped, so the
            // option is followed by four values in each case: service, address, prefix length,
            // router.
            return Texts{"-setv6manual", service, manual.address, std::to_string(manual.prefixLength),
                         manual.router.value_or("")};
        });
    return commands->run(networksetup, arguments).succeeded();
}

std::optional<ProxyStatus> NetworkSetupController::proxyStatus(const std::string& service) {
    // Pairs each option with the member of ProxyStatus that its answer fills, so another switch
    // needs only another row.
    static constexpr std::pair<const char*, bool ProxyStatus::*> switches[] = {
        {"-getwebproxy", &ProxyStatus::web},
        {"-getsecurewebproxy", &ProxyStatus::secureWeb},
        {"-getsocksfirewallproxy", &ProxyStatus::socks},
        {"-getautoproxyurl", &ProxyStatus::autoConfig},
    };
    ProxyStatus status;
    for (const auto& [option, field] : switches) {
        const auto isOn = read({option, service}, NetworkSetupOutput::parseProxyEnabled);
        // One failed reading voids the whole status. Otherwise a switch that was not read would
        // pass for one that was, with whatever value the member started with.
        if (!isOn) return std::nullopt;
        status.*field = *isOn;
    }
    return status;
}

std::optional<Texts> NetworkSetupController::bypassDomains(const std::string& service) {
    return read({"-getproxybypassdomains", service}, NetworkSetupOutput::parseBypassDomains);
}

bool NetworkSetupController::setBypassDomains(const std::string& service, const Texts& domains) {
    return setList("-setproxybypassdomains", service, domains);
}

// Concerns the system as a whole and not one service, and counts only what anyManual covers.
bool NetworkSetupController::effectiveProxyEnabled() {
    return NetworkSetupOutput::parseScutilProxy(commands->run("/usr/sbin/scutil", {"--proxy"}, 5).output).anyManual();
}

} // namespace nimbrel
