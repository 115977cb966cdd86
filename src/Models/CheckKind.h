#pragma once

#include <string>
#include <vector>

#include "Base/Describe.h"

namespace nimbrel {

BOOST_DEFINE_ENUM_CLASS(ProfileKind, internal, exit)

/// The checks of the watchdog. Their wording is in PlatformTexts.h.
BOOST_DEFINE_ENUM_CLASS(CheckKind, process, session, tunnelInterface, serverRoute, directRoutes, exitDNS, profileRoutes,
                        resolverFiles, dnsRefresh, tunnelTraffic, tcpProbe, blackhole, authFailure)

/// Also knows the names that older files used.
std::optional<CheckKind> persistedCheckKind(std::string_view name);

constexpr bool defaultEnabled(CheckKind check) {
    return check != CheckKind::tcpProbe;
}

/// Retrying a wrong password would lock the account.
constexpr bool canDisable(CheckKind check) {
    return check != CheckKind::authFailure;
}

bool applies(CheckKind check, ProfileKind to);
/// The checks that apply, in the order of their declaration.
std::vector<CheckKind> checks(ProfileKind kind);

} // namespace nimbrel
