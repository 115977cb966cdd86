#pragma once

#include <deque>

#include "Platform/NetworkSettingsManaging.h"

namespace nimbrel::test {

class FakeExitDNSScoping final : public ExitDNSScoping {
public:
    std::optional<std::string> warningText() override { return warning; }
    std::vector<std::string> scope(const std::vector<IPv4Address>& dns, const std::string& interface) override;
    std::vector<std::string> unscope() override;
    bool scopingActive() override { return isProtecting || !scopedInterface.empty(); }
    std::vector<std::string> protectWithoutInterface(const std::vector<IPv4Address>& dns) override;
    bool mayStandInForResolver() override { return throughResolver; }
    bool standsInForResolver() override { return namesServersInPlaceOfResolver; }
    /// Scopes when it is settled, as a scoping that waits for answers would, and notes both moments in `steps`.
    Pending<std::vector<std::string>> startScope(const std::vector<IPv4Address>& dns,
                                                 const std::string& interface) override;

    std::vector<std::string> steps;
    std::optional<std::string> warning;
    std::vector<IPv4Address> servers;
    std::string scopedInterface;
    bool isProtecting = false;
    /// Whether the scoping's way is a resolver: one that starts while the resolver is away names the servers in the
    /// file in its place.
    bool throughResolver = false;
    bool resolverIsAway = false;
    bool namesServersInPlaceOfResolver = false;
    /// Called as a scoping starts.
    std::function<void()> onStart;
};

/// Network preferences in memory. Starts with one service, Wi-Fi on en0.
class FakeNetworkSettings final : public NetworkSettingsManaging, public ProxyBypassManaging {
public:
    using Texts = std::vector<std::string>;

    struct Service {
        NetworkServiceInfo info;
        Texts dns;
        IPv6Setting ipv6;
        ProxyStatus proxy;
        Texts bypass;
        bool isUnreadable = false;
        bool refusesChanges = false;
    };

    FakeNetworkSettings() { add("Wi-Fi", "en0"); }

    /// Enabled, and physical when the device is "en" and a number.
    Service& add(const std::string& name, const std::string& device);
    void erase(const std::string& name);
    Service& operator[](const std::string& name);

    std::optional<std::vector<NetworkServiceInfo>> services() override;
    std::optional<Texts> dnsServers(const std::string& service) override;
    bool setDNSServers(const std::string& service, const Texts& servers) override;
    std::optional<IPv6Setting> ipv6(const std::string& service) override;
    bool setIPv6(const std::string& service, const IPv6Setting& setting) override;
    ProxyBypassManaging* proxyBypass() override { return this; }
    bool reassertsExitSettings() const override { return reasserts; }
    ExitDNSScoping* exitDNS() override { return scoping ? &*scoping : nullptr; }
    bool ownDNSLeftoverMeansDHCP() const override { return leftoverMeansDHCP; }
    std::vector<SettingChange> batch(const Job& body) override;

    std::optional<ProxyStatus> proxyStatus(const std::string& service) override;
    std::optional<Texts> bypassDomains(const std::string& service) override;
    bool setBypassDomains(const std::string& service, const Texts& domains) override;
    bool effectiveProxyEnabled() override { return hasEffectiveProxy; }

    bool listingFails = false;
    /// A batch accepts every change and then makes none.
    bool losesBatches = false;
    bool hasEffectiveProxy = false;
    bool reasserts = false;
    bool leftoverMeansDHCP = false;
    std::optional<FakeExitDNSScoping> scoping;
    /// Every change that was accepted.
    std::vector<SettingChange> changes;

private:
    Service* find(const std::string& name);
    template <class Value>
    std::optional<Value> read(const std::string& name, Value Service::* field);
    template <class Value>
    bool write(SettingChange change, Value Service::* field, const Value& value);

    std::deque<Service> all;
};

} // namespace nimbrel::test
