#pragma once

#include "Base/Clock.h"
#include "Platform/Mac/NetworkSetupController.h"
#include "Platform/Mac/SystemConfiguration.h"

namespace nimbrel {

/// Edits the network preferences directly, and hands whatever cannot be done that way to networksetup.
class SystemConfigurationSettings final : public NetworkSettingsManaging, public ProxyBypassManaging {
public:
    SystemConfigurationSettings(std::shared_ptr<CommandRunning> commands,
                                std::shared_ptr<SystemConfiguration> configuration,
                                const Clock& source = Clock::system())
        : fallback(std::move(commands)), system(std::move(configuration)), clock(source) {}

    std::optional<std::vector<NetworkServiceInfo>> services() override;
    std::optional<std::vector<std::string>> dnsServers(const std::string& service) override;
    bool setDNSServers(const std::string& service, const std::vector<std::string>& servers) override;
    std::optional<IPv6Setting> ipv6(const std::string& service) override;
    bool setIPv6(const std::string& service, const IPv6Setting& setting) override;
    /// One commit for all changes; when that fails, they are made again one by one. Batches do not nest.
    std::vector<SettingChange> batch(const Job& body) override;

    std::optional<ProxyStatus> proxyStatus(const std::string& service) override;
    std::optional<std::vector<std::string>> bypassDomains(const std::string& service) override;
    bool setBypassDomains(const std::string& service, const std::vector<std::string>& domains) override;
    bool effectiveProxyEnabled() override;

private:
    using Protocol = NetworkPreferences::Protocol;

    struct Change {
        SettingChange subject;
        NetworkPreferences::ProtocolType type;
        /// The protocol as it is to be, from what the service has now; nothing when the preferences cannot do it.
        std::function<std::optional<Protocol>(std::optional<Protocol>)> edit;
        std::function<bool()> runFallback;
    };

    struct Batch {
        std::unique_ptr<NetworkPreferences> preferences;
        std::vector<Change> pending;
    };

    struct ServiceList {
        Seconds readAt = 0;
        std::vector<NetworkServiceInfo> list;
    };

    std::optional<NetworkPreferences::Service> find(const std::string& name, NetworkPreferences& preferences);
    /// As the current batch has left it.
    std::optional<NetworkPreferences::Service> read(const std::string& name);
    bool stage(const Change& change, NetworkPreferences& preferences);
    bool write(const Change& change);

    NetworkSetupController fallback;
    std::shared_ptr<SystemConfiguration> system;
    const Clock& clock;
    std::optional<ServiceList> cachedServices;
    Batch* currentBatch = nullptr;
};

} // namespace nimbrel
