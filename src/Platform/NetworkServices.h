/*
 * Defines the plain values in which network services, their IPv6 setting and their proxy switches
 * are passed around. An IPv6 setting is a variant with one type per mode, and only the manual mode
 * carries data.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Base/Describe.h"

namespace nimbrel {

/// An entry of the system's network preferences, such as Wi-Fi.
struct NetworkServiceInfo {
    std::string name;
    /// May be empty.
    std::string device;
    bool enabled = false;
    bool isPhysical = false;

    bool operator==(const NetworkServiceInfo&) const = default;
};
// Boost.Describe sees only the members listed here, so a new field must be added to the list as
// well.
BOOST_DESCRIBE_STRUCT(NetworkServiceInfo, (), (name, device, enabled, isPhysical))

namespace IPv6 {

struct Automatic {
    static constexpr std::string_view caseName = "automatic";
    // There are no members to compare, so two settings of this mode are always equal.
    bool operator==(const Automatic&) const = default;
};
struct Off {
    static constexpr std::string_view caseName = "off";
    bool operator==(const Off&) const = default;
};
struct LinkLocal {
    static constexpr std::string_view caseName = "linkLocal";
    bool operator==(const LinkLocal&) const = default;
};
struct Manual {
    static constexpr std::string_view caseName = "manual";
    std::string address;
    std::int64_t prefixLength = 64;
    std::optional<std::string> router;
    bool operator==(const Manual&) const = default;
};
BOOST_DESCRIBE_STRUCT(Manual, (), (address, prefixLength, router))

} // namespace IPv6

using IPv6Setting = std::variant<IPv6::Automatic, IPv6::Off, IPv6::LinkLocal, IPv6::Manual>;

inline bool isOff(const IPv6Setting& setting) {
    return std::holds_alternative<IPv6::Off>(setting);
}

/// Which proxies are switched on.
struct ProxyStatus {
    bool web = false;
    bool secureWeb = false;
    bool socks = false;
    /// A PAC file.
    bool autoConfig = false;

    // Leaves out autoConfig: with only a PAC file switched on, this is false.
    bool anyManual() const { return web || secureWeb || socks; }

    bool operator==(const ProxyStatus&) const = default;
};

} // namespace nimbrel
