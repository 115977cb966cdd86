/*
 * Backs up, changes and puts back the DNS and IPv6 settings of network services while an exit is
 * in use. Changes run inside a batch and are collected as attempts, because a setter's success can
 * still be overturned when the batch ends. The ledger links the steps: apply has the backups
 * secured on disk before it changes a setting, and restore works from them and erases those that
 * are settled. The outcome of each attempt becomes a note for the user.
 */
#include "Engine/SystemSettings/ExitSystemSettings.h"

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel::ExitSystemSettings {
namespace {

using Servers = std::vector<std::string>;
using Setting = SettingChange::Setting;

/// A change that was tried. Whether it held is known only once its batch has ended.
struct Attempt {
    SettingChange change;
    // Starts as the setter's own answer and can be lowered to false by inOneBatch, but not raised.
    bool accepted = false;
    std::string success;
    std::string failure;
};

/// Runs the body as one batch, and counts what the batch lost as refused.
template <class Body>
std::vector<Attempt> inOneBatch(NetworkSettingsManaging& settings, Body body) {
    std::vector<Attempt> attempts;
    auto lost = settings.batch([&] { body(attempts); });
    // Has to wait for the batch to return, since the list of lost changes is known then. A change
    // that its setter accepted but that appears in the list counts as refused.
    for (Attempt& attempt : attempts) attempt.accepted = attempt.accepted && !contains(lost, attempt.change);
    return attempts;
}

Attempt skipped(std::string why) {
    // Nothing was tried, so accepted keeps its default of false and the failure text is the one
    // shown.
    return {.failure = std::move(why)};
}

bool carriesTraffic(const NetworkServiceInfo& service) {
    return service.enabled && service.isPhysical;
}

Servers asTexts(const std::vector<IPv4Address>& addresses) {
    return mapped(addresses, &IPv4Address::description);
}

std::optional<Attempt> pointDNS(const std::string& service, const Servers& desired, NetworkSettingsManaging& settings,
                                LedgerKeeping& ledger) {
    auto current = settings.dnsServers(service);
    if (!current) return skipped(tr("DNS службы «%@» не изменён: не удалось прочитать прежний", service));
    // Keeps a backup that is already there. On a second apply the current servers may be the
    // exit's own, and overwriting would lose the user's. The backup is recorded even if the
    // servers already match and nothing is set.
    ledger.contents().dnsBackup.try_emplace(service, *current);
    if (current == desired) return std::nullopt;
    if (!ledger.secureBackups())
        return skipped(tr("DNS службы «%@» не изменён: не удалось сохранить прежний", service));
    // The setter runs while this value is being built, so the check of secureBackups above has to
    // stay ahead of it.
    return Attempt{{service, Setting::dnsServers},
                   settings.setDNSServers(service, desired),
                   tr("DNS службы «%@»: %@", service, Text::join(desired, ", ")),
                   tr("не удалось поставить DNS службе «%@»", service)};
}

std::optional<Attempt> switchIPv6Off(const std::string& service, NetworkSettingsManaging& settings,
                                     LedgerKeeping& ledger) {
    auto current = settings.ipv6(service);
    if (!current) return skipped(tr("IPv6 службы «%@» не выключен: не удалось прочитать настройку", service));
    // A reference to the ledger's own entry, so assigning to it below changes the stored backup.
    // That is why the backups are secured after that assignment and not before.
    IPv6Setting& backup = ledger.contents().ipv6Backup.try_emplace(service, *current).first->second;
    if (isOff(*current)) return std::nullopt;
    // It was off before the exit and has been switched on since: that is the setting to come back to.
    if (isOff(backup) && settings.reassertsExitSettings()) backup = *current;
    if (!ledger.secureBackups()) {
        return skipped(tr("IPv6 службы «%@» не выключен: не удалось сохранить настройку", service));
    }
    return Attempt{{service, Setting::ipv6},
                   settings.setIPv6(service, IPv6::Off{}),
                   tr("IPv6 службы «%@» выключен на время выхода", service),
                   tr("не удалось выключить IPv6 службы «%@»", service)};
}

// Leaves the ledger untouched: which backups may go is not known until the batch has ended, and
// restore decides it then.
void putBack(NetworkSettingsManaging& settings, const Ledger& ledger, std::vector<Attempt>& attempts) {
    for (const auto& [service, servers] : ledger.dnsBackup) {
        // An empty list means that the servers come from DHCP, so the note says so instead of
        // showing nothing.
        std::string shown = servers.empty() ? tr("от DHCP") : Text::join(servers, ", ");
        attempts.push_back({{service, Setting::dnsServers},
                            settings.setDNSServers(service, servers),
                            tr("DNS службы «%@» возвращён: %@", service, shown),
                            tr("не удалось вернуть DNS службе «%@»: повтор позже", service)});
    }
    for (const auto& [service, setting] : ledger.ipv6Backup) {
        attempts.push_back({{service, Setting::ipv6},
                            settings.setIPv6(service, setting),
                            tr("IPv6 службы «%@» возвращён", service),
                            tr("не удалось вернуть IPv6 службе «%@»: повтор позже", service)});
    }
}

std::string nowhereToPutBack(const SettingChange& change) {
    return change.setting == Setting::dnsServers
               ? tr("службы «%@» больше нет: её DNS возвращать некуда", change.service)
               : tr("службы «%@» больше нет: её IPv6 возвращать некуда", change.service);
}

} // namespace

void remember(NetworkSettingsManaging& settings, Ledger& ledger, ServiceDNS dns,
              const std::vector<IPv4Address>& ownDNS) {
    auto services = settings.services();
    // Without a listing nothing is backed up here. The functions behind apply take a missing
    // backup themselves before they change a setting.
    if (!services) return;
    for (const NetworkServiceInfo& service : filtered(*services, carriesTraffic)) {
        if (dns == ServiceDNS::pointedAtExit && !ledger.dnsBackup.contains(service.name)) {
            auto current = settings.dnsServers(service.name);
            // Finding the exit's servers before they are set means an earlier run left them there.
            // Where the platform asks for it, they are stored as an empty list, meaning DHCP, not
            // as the user's choice. An unreadable setting does not compare equal and gets no
            // backup below.
            if (settings.ownDNSLeftoverMeansDHCP() && current == asTexts(ownDNS)) current->clear();
            if (current) ledger.dnsBackup.emplace(service.name, *current);
        }
        // IPv6 is backed up whatever the DNS mode, because apply switches it off in both.
        if (!ledger.ipv6Backup.contains(service.name)) {
            if (auto current = settings.ipv6(service.name)) ledger.ipv6Backup.emplace(service.name, *current);
        }
    }
}

SettingsNotes apply(const std::vector<IPv4Address>& dns, NetworkSettingsManaging& settings, LedgerKeeping& ledger,
                    ServiceDNS serviceDNS) {
    auto attempts = inOneBatch(settings, [&](std::vector<Attempt>& made) {
        auto note = [&](std::optional<Attempt> attempt) {
            // An empty attempt means the setting was already as wanted, so it leaves no note.
            if (attempt) made.push_back(std::move(*attempt));
        };
        auto services = settings.services();
        // Ends the batch's body with one failed note in place of notes for each service.
        if (!services) return note(skipped(tr("не удалось прочитать список сетевых служб")));
        for (const NetworkServiceInfo& service : filtered(*services, carriesTraffic)) {
            if (serviceDNS == ServiceDNS::pointedAtExit) note(pointDNS(service.name, asTexts(dns), settings, ledger));
            note(switchIPv6Off(service.name, settings, ledger));
        }
    });
    return mapped(attempts, [](const Attempt& attempt) {
        return SettingsNote{attempt.accepted, attempt.accepted ? attempt.success : attempt.failure};
    });
}

SettingsNotes restore(NetworkSettingsManaging& settings, Ledger& ledger) {
    // The exit's own value is off as well, so such a backup needs no putting back. It is dropped
    // before the check for empty backups and causes no batch or note.
    std::erase_if(ledger.ipv6Backup, [](const auto& backup) { return isOff(backup.second); });
    if (ledger.dnsBackup.empty() && ledger.ipv6Backup.empty()) return {};

    auto attempts = inOneBatch(settings, [&](std::vector<Attempt>& made) { putBack(settings, ledger, made); });
    // The services are listed again only if something was refused, to tell a service that is gone
    // from one that would not take its setting.
    auto listed = std::ranges::all_of(attempts, &Attempt::accepted) ? std::nullopt : settings.services();

    SettingsNotes notes;
    for (const Attempt& attempt : attempts) {
        const std::string& service = attempt.change.service;
        // Say A accepts, B refuses but is listed, and C refuses and is not listed. A and C lose
        // their backups and get positive notes; B keeps its backup for a later try. If the listing
        // failed, C is kept too.
        if (!attempt.accepted && !provesGone(listed, service)) {
            notes.push_back({false, attempt.failure});
            continue;
        }
        notes.push_back({true, attempt.accepted ? attempt.success : nowhereToPutBack(attempt.change)});
        // The two settings are settled separately, so a service can lose its DNS backup while its
        // IPv6 backup waits.
        if (attempt.change.setting == Setting::dnsServers) {
            ledger.dnsBackup.erase(service);
        } else {
            ledger.ipv6Backup.erase(service);
        }
    }
    return notes;
}

} // namespace nimbrel::ExitSystemSettings
