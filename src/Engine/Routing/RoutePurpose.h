#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Base/Describe.h"
#include "Base/UUID.h"

namespace nimbrel {

/// Why a route exists.
class RoutePurpose {
public:
    enum class Kind {
        serverBypass,
        tunnel,
        tunnelDNS,
        tunnelResolved,
        blackhole,
        direct,
        directDNS,
        exitWide,
        exitBlackhole,
        standby,
    };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, serverBypass, tunnel, tunnelDNS, tunnelResolved, blackhole, direct, directDNS,
                               exitWide, exitBlackhole, standby)

    /// The host route to a profile's gateway or to the exit's server.
    static RoutePurpose serverBypass(UUID id) { return {Kind::serverBypass, id}; }
    static RoutePurpose tunnel(UUID id) { return {Kind::tunnel, id}; }
    static RoutePurpose tunnelDNS(UUID id) { return {Kind::tunnelDNS, id}; }
    static RoutePurpose tunnelResolved(UUID id) { return {Kind::tunnelResolved, id}; }
    /// Holds a profile's destinations while its tunnel is down.
    static RoutePurpose blackhole(UUID id) { return {Kind::blackhole, id}; }
    static RoutePurpose direct() { return {Kind::direct, std::nullopt}; }
    static RoutePurpose directDNS() { return {Kind::directDNS, std::nullopt}; }
    static RoutePurpose exitWide() { return {Kind::exitWide, std::nullopt}; }
    static RoutePurpose exitBlackhole() { return {Kind::exitBlackhole, std::nullopt}; }
    /// Beneath a route of the profile, or of the exit when there is none: refuses its destination the moment the
    /// route above it goes. `ownedBy` leaves it out, for the checks count only what carries or refuses traffic.
    static RoutePurpose standby(std::optional<UUID> id) { return {Kind::standby, id}; }

    Kind kind() const { return what; }
    /// The profile that the route serves; nothing for the direct routes and the exit's halves.
    std::optional<UUID> owner() const { return profile; }
    std::string title() const;
    /// The exit's halves never displace another VPN's.
    bool mayReplaceForeign() const { return what != Kind::exitWide && what != Kind::exitBlackhole; }
    bool isStandby() const { return what == Kind::standby; }

    bool operator==(const RoutePurpose&) const = default;

    Json toJson() const;
    static RoutePurpose fromJson(const JsonReader& reader);

private:
    RoutePurpose(Kind ofKind, std::optional<UUID> id) : what(ofKind), profile(id) {}

    Kind what;
    std::optional<UUID> profile;
};

using PurposeTest = std::function<bool(const RoutePurpose&)>;

inline bool anyPurpose(const RoutePurpose&) {
    return true;
}

inline bool noPurpose(const RoutePurpose&) {
    return false;
}

inline PurposeTest ownedBy(UUID id) {
    return [id](const RoutePurpose& purpose) { return purpose.owner() == id && !purpose.isStandby(); };
}

} // namespace nimbrel
