#pragma once

#include "controls/ForwardingSettings.h"

namespace nimbrel::lab {

/// The exit's DNS as the machine scopes it, but with no protection before the tunnel's interface exists.
class ExitDNSWithoutEarlyFence final : public ForwardingExitDNS {
public:
    using ForwardingExitDNS::ForwardingExitDNS;

    std::vector<std::string> protectWithoutInterface(const std::vector<IPv4Address>& /*dns*/) override { return {}; }
};

/// The machine's settings, whose exit names are fenced only once the tunnel is there, to show the names that the
/// fence keeps in while it is made.
using SettingsFencingNamesLate = SettingsWithExitDNS<ExitDNSWithoutEarlyFence>;

} // namespace nimbrel::lab
