/*
 * Builds message strings by translating first and then replacing the fixed program names, so each
 * translation must keep those names verbatim.
 */
#include "Engine/EngineTexts.h"

#include <cmath>

#include "Localization/L10n.h"
#include "Platform/FortiClientBackend.h"
#include "Platform/WireGuardDriving.h"

namespace nimbrel {

std::string wg(const WireGuardDriving& driver, const LocalizedText& text) {
    return Text::replacing(Text::replacing(tr(text), "wireguard-go", driver.programName()), "utun",
                           driver.interfaceKind());
}

std::string forti(const FortiClientBackend& backend, const LocalizedText& text) {
    return Text::replacing(tr(text), "openfortivpn", backend.displayName());
}

std::string secondsText(Seconds time) {
    // Halves round away from zero: 2.5 gives 3, and 0.4 gives 0.
    return tr("%@ с", std::llround(time));
}

} // namespace nimbrel
