/*
 * Turns the configuration and the helper's snapshot into what the menu shows. rows walks the
 * configuration and looks up each connection's session in the snapshot, so a connection that the
 * helper has not reported still gets a row. row then takes its explanation from note and its short
 * figures from figures, both chosen by status. headline counts finished rows, while warnings reads
 * the snapshot directly.
 */
#include "Presentation/MenuPresentation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Localization/L10n.h"
#include "Models/CountryInfo.h"
#include "Models/DurationText.h"

namespace nimbrel {

using enum ConnectionStatus;

// The order matters: connected is settled before isActive is asked, so it is good whatever that
// answers.
StatusTone tone(ConnectionStatus status) {
    if (status == connected) return StatusTone::good;
    if (isActive(status)) return StatusTone::progress;
    return isTerminalFailure(status) ? StatusTone::failure : StatusTone::idle;
}

namespace MenuPresentation {
namespace {

// A failed login and a conflict with another VPN prefer the session's own detail and fall back to
// a fixed text, while an untrusted certificate shows the fixed text every time. A disconnected
// session explains itself only while it is still enabled.
std::optional<std::string> note(const SessionSnapshot& session) {
    switch (session.status) {
        case disconnected: return session.enabled ? session.detail : std::nullopt;
        case connected: return session.silenceNote;
        case authFailed: return session.detail.value_or(authFailedNote());
        case foreignVPNConflict: return session.detail.value_or(foreignVPNNote());
        case certificateUntrusted: return certificateNote();
        case connecting:
        case reconnecting:
        case paused: break;
    }
    return session.detail;
}

std::vector<std::string> figures(const SessionSnapshot& session, ProfileKind kind, bool showPing, Date now,
                                 const TimeZone& zone) {
    std::vector<std::string> shown;
    if (session.status == connecting || session.status == reconnecting) {
        if (session.attempts > 0) shown.push_back(tr("попытка %@", session.attempts));
        // An absent nextAttempt compares less than any time, so the value is there when it is read
        // below.
        if (session.nextAttempt > now) {
            // Rounding up shows 4.2 seconds as 5, and never shows 0 while there is still time to
            // wait.
            shown.push_back(tr("через %@ с", fmt::format("{:.0f}", std::ceil(*session.nextAttempt - now))));
        }
    } else if (session.status == connected) {
        if (session.connectedSince) shown.push_back(DurationText::format(now - *session.connectedSince));
        // An exit shows its external address where an internal connection shows its ping; an exit
        // whose address is not known yet shows neither.
        if (kind == ProfileKind::exit) {
            if (session.externalIPv4) shown.push_back(session.externalIPv4->description());
        } else if (auto ping = text(session.ping); ping && showPing) {
            shown.push_back(*ping);
        }
    } else if (session.status == paused && session.pause) {
        // A pause is described only when the session carries its details; otherwise a paused row
        // has no figures.
        shown.push_back(session.pause->shortText(now, zone));
    }
    return shown;
}

} // namespace

std::vector<ConnectionRow> rows(const NimbrelConfiguration& configuration,
                                const std::optional<EngineSnapshot>& snapshot, Date now, const TimeZone& zone) {
    std::vector<ConnectionRow> all;
    auto add = [&](const auto& record, ProfileKind kind, std::optional<std::string> flag) {
        all.push_back(row(record.id, kind, record.displayName(), std::move(flag),
                          snapshot ? snapshot->session(record.id) : nullptr, configuration.watchdog.showPing, now,
                          zone));
    };
    for (const InternalProfile& profile : configuration.profiles) add(profile, ProfileKind::internal, std::nullopt);
    for (const ExitProfile& exit : configuration.exits)
        add(exit, ProfileKind::exit, CountryInfo::flag(exit.countryCode));
    return all;
}

// Without a session the row keeps its defaults, off and disconnected, and has no note or metrics.
ConnectionRow row(UUID id, ProfileKind kind, std::string name, std::optional<std::string> flag,
                  const SessionSnapshot* session, bool showPing, Date now, const TimeZone& zone) {
    ConnectionRow shown{.id = id, .kind = kind, .title = std::move(name), .flag = std::move(flag)};
    if (session) {
        shown.isOn = session->enabled;
        shown.status = session->status;
        shown.note = note(*session);
        // A silence note counts only while connected, so one that remains in another status does
        // not mark the row.
        shown.gatewaySilent = session->status == connected && session->silenceNote;
        // With no figures, metrics stays absent instead of becoming an empty string.
        if (auto parts = figures(*session, kind, showPing, now, zone); !parts.empty())
            shown.metrics = Text::join(parts, " · ");
    }
    // Set last, because it depends on the status and the silence found above; with no session it
    // is the title of disconnected.
    shown.statusText = shown.gatewaySilent ? silentTitle() : title(shown.status);
    return shown;
}

std::string headline(const std::vector<ConnectionRow>& rows) {
    if (rows.empty()) return tr("Подключений нет");
    auto on = std::ranges::count_if(rows, &ConnectionRow::isOn);
    if (on == 0) return tr("Всё выключено");
    // A silent gateway has the progress tone and is not counted as working. With three rows on,
    // one connected, one silent and one still connecting, the headline says 1 of 3.
    auto working = std::ranges::count_if(
        rows, [](const ConnectionRow& each) { return each.isOn && each.tone() == StatusTone::good; });
    return tr("Подключено: %@ из %@", working, on);
}

std::vector<std::string> warnings(const std::optional<EngineSnapshot>& snapshot) {
    std::vector<std::string> shown;
    if (!snapshot) return shown;
    if (snapshot->proxyWarning) shown.push_back(*snapshot->proxyWarning);
    // A missing network is worth a warning only if some session is enabled and therefore waiting
    // for it.
    if (!snapshot->physical && std::ranges::any_of(snapshot->sessions, &SessionSnapshot::enabled)) {
        shown.push_back(tr("Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть."));
    }
    return shown;
}

std::string authFailedNote() {
    return tr("Шлюз не принял логин или пароль. Исправьте профиль и включите подключение снова.");
}

std::string foreignVPNNote() {
    return tr(
        "Сессия FortiGate не может выйти мимо другого VPN, переподключение это не починит. Выключите у того VPN режим "
        "«весь трафик» или сам VPN и включите подключение снова.");
}

std::string certificateNote() {
    return tr(
        "Шлюз ответил сертификатом, которому нет доверия. Откройте подключение, сверьте отпечаток в разделе "
        "«Сертификат шлюза» и, если он ваш, нажмите «Доверять этому сертификату».");
}

std::string silentTitle() {
    return tr("Шлюз молчит");
}

} // namespace MenuPresentation
} // namespace nimbrel
