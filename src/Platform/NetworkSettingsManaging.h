#pragma once

#include <utility>
#include <vector>

#include "Base/Pending.h"
#include "Base/Queue.h"
#include "Platform/NetworkServices.h"
#include "Platform/PhysicalNetwork.h"

// Services go by their names. A reading gives nothing when it failed, which is never the same as an empty list or
// an automatic setting: what could not be read must not be backed up. A change returns whether it was accepted.
// Only the engine's queue calls these interfaces.

namespace nimbrel {

class ProxyBypassManaging {
public:
    virtual ~ProxyBypassManaging() = default;

    virtual std::optional<ProxyStatus> proxyStatus(const std::string& service) = 0;
    virtual std::optional<std::vector<std::string>> bypassDomains(const std::string& service) = 0;
    virtual bool setBypassDomains(const std::string& service, const std::vector<std::string>& domains) = 0;
    /// Whether a manual proxy is in force on the machine, whoever set it.
    virtual bool effectiveProxyEnabled() = 0;
};

/// Ties the exit's DNS to its tunnel, in place of changing the servers of each service. Changes return log lines.
class ExitDNSScoping {
public:
    virtual ~ExitDNSScoping() = default;

    /// Shown on the exit while the scoping is in force.
    virtual std::optional<std::string> warningText() = 0;
    virtual std::vector<std::string> scope(const std::vector<IPv4Address>& dns, const std::string& interface) = 0;
    virtual std::vector<std::string> unscope() = 0;
    /// Whether there is something to undo on the machine, even from an earlier run.
    virtual bool scopingActive() = 0;
    /// Whether the scoping may make the file name the exit's servers in place of a resolver that splits the sessions'
    /// domains: because its way is the file's, or because the next scoping may find the resolver away. It does not
    /// say whether the resolver is there: that may change before the scoping looks, and only the scoping's own look
    /// decides.
    virtual bool mayStandInForResolver() { return false; }
    /// Whether the file names other servers than the resolver just now, as the scoping left it: while it does, the
    /// relay is to send the sessions' domains where the resolver would.
    virtual bool standsInForResolver() { return false; }
    /// Whatever protection can be given before the tunnel's interface exists.
    virtual std::vector<std::string> protectWithoutInterface(const std::vector<IPv4Address>& /*dns*/) { return {}; }

    /// `scope` for a caller that has other work meanwhile: the changes begin, and settling gives the lines once they
    /// are made. Nothing else is asked of the scoping before that.
    virtual Pending<std::vector<std::string>> startScope(const std::vector<IPv4Address>& dns,
                                                         const std::string& interface) {
        return Pending<std::vector<std::string>>::done(scope(dns, interface));
    }
};

/// Names one setting of one service.
struct SettingChange {
    enum class Setting { dnsServers, ipv6, bypassDomains };

    std::string service;
    Setting setting = Setting::dnsServers;

    bool operator==(const SettingChange&) const = default;
};

class NetworkSettingsManaging {
public:
    virtual ~NetworkSettingsManaging() = default;

    /// In the system's order, enabled or not.
    virtual std::optional<std::vector<NetworkServiceInfo>> services() = 0;
    /// The servers set by hand; an empty list means automatic DNS.
    virtual std::optional<std::vector<std::string>> dnsServers(const std::string& service) = 0;
    virtual bool setDNSServers(const std::string& service, const std::vector<std::string>& servers) = 0;
    virtual std::optional<IPv6Setting> ipv6(const std::string& service) = 0;
    virtual bool setIPv6(const std::string& service, const IPv6Setting& setting) = 0;

    /// The name under which the settings of the service that carries this network are backed up.
    virtual std::string adapterID(const PhysicalNetwork& physical) { return physical.serviceName; }
    /// Null on a platform without proxy settings. Lives as long as this object, as `exitDNS` does.
    virtual ProxyBypassManaging* proxyBypass() { return dynamic_cast<ProxyBypassManaging*>(this); }
    /// Whether other programs overwrite the exit's settings here, so that every watchdog tick applies them again.
    virtual bool reassertsExitSettings() const { return false; }
    virtual ExitDNSScoping* exitDNS() { return nullptr; }
    /// Whether a service that is found with the helper's own DNS servers is remembered as having had automatic DNS.
    virtual bool ownDNSLeftoverMeansDHCP() const { return false; }

    /// Runs the body, and may commit its changes together at the end. Returns those that were accepted in the body
    /// and then could not be made after all.
    [[nodiscard]] virtual std::vector<SettingChange> batch(const Job& body) {
        body();
        return {};
    }
};

} // namespace nimbrel
