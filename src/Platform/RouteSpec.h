#pragma once

#include <string>
#include <variant>

#include "Net/IPv4Network.h"

namespace nimbrel {

/// One route to add or remove.
struct RouteSpec {
    struct Interface {
        static constexpr std::string_view caseName = "interface";
        static constexpr std::array jsonKeys{"_0"};
        std::string name;
        auto operator<=>(const Interface&) const = default;
        BOOST_DESCRIBE_CLASS(Interface, (), (name), (), ())
    };
    struct Gateway {
        static constexpr std::string_view caseName = "gateway";
        static constexpr std::array jsonKeys{"_0"};
        IPv4Address address;
        auto operator<=>(const Gateway&) const = default;
        BOOST_DESCRIBE_CLASS(Gateway, (), (address), (), ())
    };
    struct Reject {
        static constexpr std::string_view caseName = "reject";
        auto operator<=>(const Reject&) const = default;
    };
    /// A reject route at `standbyMetric`, beneath the route that carries the destination now. The kernel drops a
    /// tunnel's routes with its interface, before anybody can hear of it; this one then refuses the very next packet.
    struct Standby {
        static constexpr std::string_view caseName = "standby";
        auto operator<=>(const Standby&) const = default;
    };
    using Target = std::variant<Interface, Gateway, Reject, Standby>;

    /// Far above the metrics that routes are given by hand or by a network manager, so that it never shadows one.
    static constexpr std::uint32_t standbyMetric = 4077;

    IPv4Network destination;
    Target target;

    /// A standby route rejects too.
    bool isReject() const { return std::holds_alternative<Reject>(target) || isStandby(); }
    bool isStandby() const { return std::holds_alternative<Standby>(target); }
    /// "10.0.0.0/8 → utun4", "1.2.3.4 → reject".
    std::string description() const;

    auto operator<=>(const RouteSpec&) const = default;
};
BOOST_DESCRIBE_STRUCT(RouteSpec, (), (destination, target))

/// The outcome of one route change.
struct RouteOperationResult {
    enum class Kind { failed, ok, exists, notFound };

    Kind kind = Kind::ok;
    /// Why it failed.
    std::string reason;

    static RouteOperationResult failed(std::string why) { return {Kind::failed, std::move(why)}; }
    static RouteOperationResult ok() { return {Kind::ok}; }
    /// An add found the destination taken.
    static RouteOperationResult exists() { return {Kind::exists}; }
    /// A delete found no such route.
    static RouteOperationResult notFound() { return {Kind::notFound}; }

    bool succeeded() const { return kind == Kind::ok; }

    bool operator==(const RouteOperationResult&) const = default;
};

} // namespace nimbrel

template <>
struct std::hash<nimbrel::RouteSpec> {
    /// Routes with one destination are few, so the target adds nothing.
    std::size_t operator()(const nimbrel::RouteSpec& spec) const noexcept {
        return std::hash<nimbrel::IPv4Network>{}(spec.destination);
    }
};
