/*
 * Judges from two system lookups whether Private Relay may be hiding internal names, and holds the
 * texts that explain it. candidate picks the internal name to look up, and suspected weighs that
 * lookup against the public one.
 */
#include "Presentation/PrivateRelayHint.h"

#include "Localization/L10n.h"

namespace nimbrel::PrivateRelayHint {

std::optional<std::string> candidate(const SessionSnapshot& session) {
    if (session.kind != ProfileKind::internal || session.status != ConnectionStatus::connected) return std::nullopt;
    // The first name that has addresses and no problem is taken.
    for (const DomainStatus& domain : session.domains) {
        if (!domain.addresses.empty() && !domain.problem) return domain.name;
    }
    return std::nullopt;
}

// A lookup without an outcome counts as not resolved. Public true with internal absent is
// suspicious; public absent never is, since then names may be failing altogether.
bool suspected(std::optional<bool> internalResolved, std::optional<bool> publicResolved) {
    return publicResolved.value_or(false) && !internalResolved.value_or(false);
}

std::string buttonTitle() {
    return tr("Открыть Private Relay");
}

std::string suspicion() {
    return tr(
        "Система не находит внутреннее имя, хотя через туннель оно есть. Так бывает, когда запросы имён забирает "
        "iCloud Private Relay.");
}

std::string instructions() {
    return tr(
        "Если откроется общий экран Apple ID, выберите iCloud → Private Relay и выключите его. Только для текущей "
        "сети: «Системные настройки → Сеть → Wi-Fi → Подробнее → выключить „Ограничение трекинга IP-адреса“». Vodevov "
        "эти переключатели сам не меняет.");
}

} // namespace nimbrel::PrivateRelayHint
