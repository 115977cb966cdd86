/*
 * Decides which watchdog checks concern which kind of profile. applies holds the rule, and checks
 * filters the whole enum through it, so a new check needs its case only there.
 */
#include "Models/CheckKind.h"

namespace nimbrel {

std::optional<CheckKind> persistedCheckKind(std::string_view name) {
    // "management" is read as session; other names must match an enumerator, or the result is
    // empty.
    return name == "management" ? CheckKind::session : fromRawValue<CheckKind>(name);
}

bool applies(CheckKind check, ProfileKind to) {
    using enum CheckKind;
    // Five checks apply to both kinds, two to exit alone and six to internal alone. A check
    // without a case would fall through to false and apply to neither.
    switch (check) {
        case process:
        case session:
        case tunnelInterface:
        case serverRoute:
        case blackhole: return true;
        case directRoutes:
        case exitDNS: return to == ProfileKind::exit;
        case profileRoutes:
        case resolverFiles:
        case dnsRefresh:
        case tunnelTraffic:
        case tcpProbe:
        case authFailure: return to == ProfileKind::internal;
    }
    return false;
}

std::vector<CheckKind> checks(ProfileKind kind) {
    std::vector<CheckKind> applying;
    for (CheckKind check : allCases<CheckKind>()) {
        if (applies(check, kind)) applying.push_back(check);
    }
    return applying;
}

} // namespace nimbrel
