/*
 * Lets a lab control change one thing about the scoping of the exit's DNS while the rest reaches
 * the machine unchanged. SettingsWithExitDNS keeps the machine's settings, builds a `Scoping`
 * around the scoping they offer and hands that out in its place. A control can derive from
 * ForwardingExitDNS, override the calls it is about and be given as `Scoping`.
 */
#pragma once

#include "Platform/NetworkSettingsManaging.h"

namespace nimbrel::lab {

/// The machine's scoping of the exit's DNS, for a control to change one thing of.
class ForwardingExitDNS : public ExitDNSScoping {
public:
    // Only a reference is kept, so the machine's scoping must outlive this object.
    explicit ForwardingExitDNS(ExitDNSScoping& machine) : scoping(machine) {}

    std::optional<std::string> warningText() override { return scoping.warningText(); }
    std::vector<std::string> scope(const std::vector<IPv4Address>& dns, const std::string& interface) override {
        return scoping.scope(dns, interface);
    }
    std::vector<std::string> unscope() override { return scoping.unscope(); }
    bool scopingActive() override { return scoping.scopingActive(); }
    bool mayStandInForResolver() override { return scoping.mayStandInForResolver(); }
    bool standsInForResolver() override { return scoping.standsInForResolver(); }
    std::vector<std::string> protectWithoutInterface(const std::vector<IPv4Address>& dns) override {
        return scoping.protectWithoutInterface(dns);
    }
    // Goes straight to the machine's own `startScope` and not through `scope` above, so a control
    // that overrides only one of the two leaves the other path as it was.
    Pending<std::vector<std::string>> startScope(const std::vector<IPv4Address>& dns,
                                                 const std::string& interface) override {
        return scoping.startScope(dns, interface);
    }

protected:
    ExitDNSScoping& scoping;
};

/// The machine's settings, with `Scoping` laid over the scoping of the exit's DNS.
template <class Scoping>
class SettingsWithExitDNS final : public NetworkSettingsManaging {
public:
    explicit SettingsWithExitDNS(std::shared_ptr<NetworkSettingsManaging> machine) : settings(std::move(machine)) {
        // Reads the member, as the parameter has been moved from by now. The machine is asked
        // once: if it has no scoping, `exitDNS` returns null from then on.
        if (ExitDNSScoping* scoping = settings->exitDNS()) exitScoping.emplace(*scoping);
    }

    std::optional<std::vector<NetworkServiceInfo>> services() override { return settings->services(); }
    std::optional<std::vector<std::string>> dnsServers(const std::string& service) override {
        return settings->dnsServers(service);
    }
    bool setDNSServers(const std::string& service, const std::vector<std::string>& servers) override {
        return settings->setDNSServers(service, servers);
    }
    std::optional<IPv6Setting> ipv6(const std::string& service) override { return settings->ipv6(service); }
    bool setIPv6(const std::string& service, const IPv6Setting& setting) override {
        return settings->setIPv6(service, setting);
    }
    std::string adapterID(const PhysicalNetwork& physical) override { return settings->adapterID(physical); }
    ProxyBypassManaging* proxyBypass() override { return settings->proxyBypass(); }
    bool reassertsExitSettings() const override { return settings->reassertsExitSettings(); }
    ExitDNSScoping* exitDNS() override { return exitScoping ? &*exitScoping : nullptr; }
    bool ownDNSLeftoverMeansDHCP() const override { return settings->ownDNSLeftoverMeansDHCP(); }
    std::vector<SettingChange> batch(const Job& body) override { return settings->batch(body); }

private:
    std::shared_ptr<NetworkSettingsManaging> settings;
    // Declared after the settings and so destroyed before them, since it may refer to a scoping
    // that they own.
    std::optional<Scoping> exitScoping;
};

} // namespace nimbrel::lab
