/*
 * Offers the settings of network services as readings and changes, each carried out by
 * command-line tools through one shared runner. A reading that returns an optional is empty when
 * its command failed, and a setter returns false then. Nothing is cached, so a reading shows the
 * system as it is at that moment.
 */
#pragma once

#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/NetworkSettingsManaging.h"

namespace nimbrel {

/// Works through networksetup and scutil, with a process for each reading and each change.
class NetworkSetupController final : public NetworkSettingsManaging, public ProxyBypassManaging {
public:
    // An absolute path, so the search path has no say in which program runs.
    static constexpr const char* networksetup = "/usr/sbin/networksetup";

    explicit NetworkSetupController(std::shared_ptr<CommandRunning> runner) : commands(std::move(runner)) {}

    std::optional<std::vector<NetworkServiceInfo>> services() override;
    std::optional<std::vector<std::string>> dnsServers(const std::string& service) override;
    bool setDNSServers(const std::string& service, const std::vector<std::string>& servers) override;
    std::optional<IPv6Setting> ipv6(const std::string& service) override;
    bool setIPv6(const std::string& service, const IPv6Setting& setting) override;

    std::optional<ProxyStatus> proxyStatus(const std::string& service) override;
    std::optional<std::vector<std::string>> bypassDomains(const std::string& service) override;
    bool setBypassDomains(const std::string& service, const std::vector<std::string>& domains) override;
    bool effectiveProxyEnabled() override;

private:
    // Defined in the source file, so only code there can instantiate it.
    template <class Value>
    std::optional<Value> read(const std::vector<std::string>& arguments, Value (*parse)(std::string_view));
    // Replaces the whole list; no items clears it.
    bool setList(const std::string& option, const std::string& service, const std::vector<std::string>& items);

    std::shared_ptr<CommandRunning> commands;
};

} // namespace nimbrel
