#pragma once

#include "Engine/SystemSettings/Ledger.h"
#include "Engine/SystemSettings/SettingsNote.h"

/// Points the DNS of the active physical services at the exit and switches their IPv6 off, and undoes both.
namespace nimbrel::ExitSystemSettings {

/// Left as it is while the exit's DNS is scoped to its tunnel some other way.
enum class ServiceDNS { pointedAtExit, leftAsIs };

/// Backs up what has no backup yet. `ownDNS` is what the exit is about to set.
void remember(NetworkSettingsManaging& settings, Ledger& ledger, ServiceDNS dns,
              const std::vector<IPv4Address>& ownDNS);

/// A setting that cannot be read, or whose backup does not reach the disk, is left alone.
SettingsNotes apply(const std::vector<IPv4Address>& dns, NetworkSettingsManaging& settings, LedgerKeeping& ledger,
                    ServiceDNS serviceDNS);

/// What could not be put back stays in the ledger. The caller saves it.
SettingsNotes restore(NetworkSettingsManaging& settings, Ledger& ledger);

} // namespace nimbrel::ExitSystemSettings
