#pragma once

#include <variant>

#include "Base/Date.h"
#include "Base/UUID.h"
#include "Localization/L10n.h"

namespace nimbrel {

/// The question to the user who turns on a gateway that another device holds. The answer is a GatewayPauseChoice.
struct GatewayHolderPrompt {
    UUID id;
    std::string profileName;
    std::string holderName;
    std::optional<Date> since;

    std::string title() const { return tr("Шлюз «%@» занят", profileName); }
    std::string message() const {
        return tr(
            "Под этим логином шлюз пускает одно устройство, и сейчас подключено «%@». Если подключиться здесь, оно "
            "отключится. На сколько поставить его на паузу?",
            holderName);
    }

    bool operator==(const GatewayHolderPrompt&) const = default;
};

namespace GatewayEnable {

/// Nothing was switched on yet.
struct Ask {
    GatewayHolderPrompt prompt;
    bool operator==(const Ask&) const = default;
};
struct Done : std::monostate {};

} // namespace GatewayEnable

using GatewayEnableOutcome = std::variant<GatewayEnable::Ask, GatewayEnable::Done>;

} // namespace nimbrel
