/*
 * Adds domains to the proxy exceptions of enabled network services that have a manual proxy, and
 * gives the user's own lists back when they are no longer needed. The ledger keeps each service's
 * list from before the first change, and every new list is built from that backup. It also tells
 * the caller when a proxy is in force that these settings do not account for.
 */
#include "Engine/SystemSettings/ProxyBypass.h"

#include <unordered_set>

#include "Localization/L10n.h"

namespace nimbrel::ProxyBypass {
namespace {

using List = std::vector<std::string>;

// Keeps the user's order and appends what is missing, once each: a, b extended with b, c gives a,
// b, c.
List extended(List list, const List& entries) {
    std::unordered_set<std::string> held(list.begin(), list.end());
    for (const std::string& entry : entries) {
        if (held.insert(entry).second) list.push_back(entry);
    }
    return list;
}

/// One update, service by service.
struct Update {
    const List& entries;
    ProxyBypassManaging& proxies;
    LedgerKeeping& ledger;
    SettingsNotes log;
    /// False only when it is known that no service has one.
    bool mayHaveManualProxy = false;

    void visit(const std::string& service) {
        auto& backups = ledger.contents().proxyBypassBackup;
        // Nothing is wanted any more, so a service with a backup gets its own list back and others
        // are left alone.
        if (entries.empty()) {
            if (backups.contains(service)) putBack(service);
            return;
        }
        auto status = proxies.proxyStatus(service);
        // Applies only to a status that was read. An unreadable one goes on below, where it counts
        // as a possible manual proxy and is reported as a failure.
        if (status && !status->anyManual()) {
            if (backups.contains(service)) putBack(service);
            return;
        }
        // Set before the list is read, so that a failed read also holds back the warning at the
        // end of update.
        mayHaveManualProxy = true;
        auto current = status ? proxies.bypassDomains(service) : std::nullopt;
        if (!current) return log.push_back({false, tr("не удалось прочитать настройки прокси службы «%@»", service)});

        // Built on the user's own list, so that entries no longer wanted drop out.
        List wanted = extended(backups.try_emplace(service, *current).first->second, entries);
        // Compared with what is set now, so a repeated update writes nothing. If the user's list
        // is a, the service has a, x and the entry is now y, the wanted list is a, y.
        if (wanted != *current) change(service, wanted);
        if (status->autoConfig) {
            log.push_back({true, tr("у службы «%@» включён PAC-файл: исключения на него не действуют", service)});
        }
    }

    void change(const std::string& service, const List& wanted) {
        // The order matters: the short circuit keeps the setter from running until the backup is
        // on the disk.
        if (ledger.secureBackups() && proxies.setBypassDomains(service, wanted)) {
            log.push_back(
                {true, tr("исключения прокси службы «%@»: добавлены %@", service, Text::join(entries, ", "))});
        } else {
            log.push_back({false, tr("не удалось изменить исключения прокси службы «%@»", service)});
        }
    }

    void putBack(const std::string& service) {
        auto& backups = ledger.contents().proxyBypassBackup;
        const List& own = backups.at(service);
        // If the list is already the user's own, no write is needed. A list that cannot be read
        // does not compare equal, so setting it is still tried. On failure the backup stays for
        // the next pass.
        if (proxies.bypassDomains(service) == own || proxies.setBypassDomains(service, own)) {
            backups.erase(service);
            log.push_back({true, tr("исключения прокси службы «%@» возвращены", service)});
        } else {
            log.push_back({false, tr("не удалось вернуть исключения прокси службе «%@»: повтор позже", service)});
        }
    }
};

} // namespace

List entries(std::vector<DomainName> domains) {
    // Sorting brings duplicates together, which unique needs, and gives the same entries for the
    // same domains in whatever order they came.
    std::ranges::sort(domains);
    domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
    List list;
    for (const DomainName& domain : domains) {
        list.push_back(domain.value());
        // The name and its subdomains need an entry each: corp gives corp and *.corp.
        list.push_back("*." + domain.value());
    }
    return list;
}

Outcome update(const List& entries, NetworkSettingsManaging& settings, LedgerKeeping& ledger) {
    ProxyBypassManaging* proxies = settings.proxyBypass();
    if (!proxies) return {};
    auto services = settings.services();
    if (!services) return {{{false, tr("не удалось прочитать список сетевых служб")}}};

    Update pass{entries, *proxies, ledger};
    for (const NetworkServiceInfo& service : *services) {
        // A disabled service is not visited, but its backup stays, since the listing still names
        // it.
        if (service.enabled) pass.visit(service.name);
    }
    // Runs after the visits and removes backups whose service is no longer listed, as there is
    // nothing to put them back to.
    std::erase_if(ledger.contents().proxyBypassBackup,
                  [&](const auto& backup) { return provesGone(services, backup.first); });

    Outcome outcome{std::move(pass.log)};
    // Warns when entries are wanted, every visited service was read and has no manual proxy, and
    // yet a proxy is in effect. One unreadable service is enough to suppress the warning.
    if (!entries.empty() && !pass.mayHaveManualProxy && proxies->effectiveProxyEnabled()) {
        outcome.warning =
            tr("Системный прокси задан не в настройках сети (вероятно, другой VPN). Vodevov не может добавить домены "
               "в исключения: сайты могут идти в прокси.");
    }
    return outcome;
}

} // namespace nimbrel::ProxyBypass
