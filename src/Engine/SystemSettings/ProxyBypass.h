#pragma once

#include "Engine/SystemSettings/Ledger.h"
#include "Engine/SystemSettings/SettingsNote.h"
#include "Net/DomainName.h"

/// Keeps the domains that we route out of the manual proxies of the network services.
namespace nimbrel::ProxyBypass {

struct Outcome {
    SettingsNotes log;
    /// On a proxy that is in force without being set on any service, and so cannot be bypassed.
    std::optional<std::string> warning;
};

/// Each name and its wildcard, sorted by name.
std::vector<std::string> entries(std::vector<DomainName> domains);

/// Makes the list of each service with a proxy its own list plus the entries; no entries put the lists back. The
/// caller saves the ledger afterwards.
Outcome update(const std::vector<std::string>& entries, NetworkSettingsManaging& settings, LedgerKeeping& ledger);

} // namespace nimbrel::ProxyBypass
