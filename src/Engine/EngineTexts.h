#pragma once

#include "Base/Date.h"
#include "Localization/LocalizedText.h"

namespace nimbrel {

class FortiClientBackend;
class WireGuardDriving;

/// The text, with the driver's own names in place of "wireguard-go" and "utun".
std::string wg(const WireGuardDriving& driver, const LocalizedText& text);
/// The text, with the back end's own name in place of "openfortivpn".
std::string forti(const FortiClientBackend& backend, const LocalizedText& text);
/// In whole seconds, with the unit.
std::string secondsText(Seconds time);

} // namespace nimbrel
