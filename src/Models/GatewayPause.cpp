#include "Models/GatewayPause.h"

#include <cmath>

#include "Base/Crypto.h"
#include "Localization/DatePattern.h"
#include "Localization/L10n.h"

namespace nimbrel {

bool GatewayPause::sameTerms(const GatewayPause& other) const {
    constexpr Seconds tolerance = 30;
    if (holder != other.holder || manual != other.manual) return false;
    return until && other.until ? std::abs(*until - *other.until) < tolerance : until == other.until;
}

std::string GatewayPause::summary(Date now, const TimeZone& zone) const {
    if (holder && !holder->empty()) {
        if (manual) return tr("Шлюз отдан устройству «%@» до ручного включения.", *holder);
        if (!until) return tr("Шлюз держит «%@». Vodevov подключится сам, когда оно отключится.", *holder);
        return tr("Шлюз отдан устройству «%@» до %@. Потом Vodevov подключится сам.", *holder,
                  momentText(*until, now, zone, false));
    }
    if (manual) {
        return tr(
            "Шлюз дважды подряд закрыл сессию вскоре после входа: этим логином подключено другое устройство. Vodevov "
            "не переподключается, чтобы не выбивать его.");
    }
    if (!until) return tr("Шлюз занят другим устройством. Vodevov подключится сам, когда оно отключится.");
    return tr("Шлюз занят другим устройством. Vodevov подключится сам %@.", momentText(*until, now, zone, true));
}

std::string GatewayPause::shortText(Date now, const TimeZone& zone) const {
    if (manual) return tr("до ручного включения");
    if (until) return tr("до %@", momentText(*until, now, zone, false));
    if (holder && !holder->empty()) return tr("пока подключено «%@»", *holder);
    return tr("пока шлюз занят");
}

std::string GatewayPause::momentText(Date moment, Date now, const TimeZone& zone, bool preposition) {
    CivilTime then = zone.civilTime(moment);
    CivilTime today = zone.civilTime(now);
    std::string time = formatDate(tr("HH:mm"), then);
    if (then.year == today.year && then.month == today.month && then.day == today.day) {
        return preposition ? tr("в %@", time) : time;
    }
    std::string day = formatDate(tr("d MMMM"), then);
    return preposition ? tr("%@ в %@", day, time) : tr("%@, %@", day, time);
}

std::optional<int> seconds(GatewayPauseChoice choice) {
    switch (choice) {
        case GatewayPauseChoice::tenMinutes: return 600;
        case GatewayPauseChoice::oneHour: return 3600;
        case GatewayPauseChoice::fiveHours: return 18000;
        case GatewayPauseChoice::whileConnected:
        case GatewayPauseChoice::manual: break;
    }
    return std::nullopt;
}

std::string title(GatewayPauseChoice choice, std::string_view device) {
    switch (choice) {
        case GatewayPauseChoice::whileConnected: return tr("Пока подключён %@", device);
        case GatewayPauseChoice::tenMinutes: return tr("10 минут");
        case GatewayPauseChoice::oneHour: return tr("1 час");
        case GatewayPauseChoice::fiveHours: return tr("5 часов");
        case GatewayPauseChoice::manual: return tr("До ручного включения");
    }
    return {};
}

std::string GatewaySlotID::make(UUID profileID) {
    return Crypto::sha256Hex("nimbrel-gateway-slot\n" + Text::lowercased(profileID.description()));
}

} // namespace nimbrel
