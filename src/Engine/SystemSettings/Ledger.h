#pragma once

#include <map>

#include "Platform/NetworkSettingsManaging.h"
#include "Platform/RouteSpec.h"

namespace nimbrel {

/// Everything that the helper has changed on the machine and a later run must undo if this one dies. A backup is
/// keyed by the name of its network service, and stays until it is put back or the service is gone.
struct Ledger {
    /// Installed, or still to be deleted.
    std::vector<RouteSpec> routes;
    /// An empty list stands for DNS from DHCP.
    std::map<std::string, std::vector<std::string>> dnsBackup;
    std::map<std::string, IPv6Setting> ipv6Backup;
    std::map<std::string, std::vector<std::string>> proxyBypassBackup;
    /// In ascending order.
    std::vector<std::int32_t> processes;

    bool isEmpty() const { return *this == Ledger{}; }

    bool operator==(const Ledger&) const = default;

    Json toJson() const;
    static Ledger fromJson(const JsonReader& reader);
};
BOOST_DESCRIBE_STRUCT(Ledger, (), (routes, dnsBackup, ipv6Backup, proxyBypassBackup, processes))

/// Whether a service's backups have nowhere to go back to. A listing that failed proves nothing.
bool provesGone(const std::optional<std::vector<NetworkServiceInfo>>& listing, const std::string& service);

/// A ledger with a place on the disk.
class LedgerKeeping {
public:
    virtual ~LedgerKeeping() = default;

    virtual Ledger& contents() = 0;
    /// Whether the backups of `contents` are on the disk, writing them if need be. No setting changes before that.
    [[nodiscard]] virtual bool secureBackups() = 0;
};

} // namespace nimbrel
