/*
 * Defines the helper's answers as the HelperResponse variant, built from structs with caseName and
 * jsonKeys like the requests. Hello, Snapshot and Probe each wrap one report, Ok carries nothing,
 * and Failure carries a text to show. HelperReply is the callback that takes the finished answer.
 */
#pragma once

#include <functional>
#include <variant>

#include "IPC/EngineSnapshot.h"
#include "IPC/RouteProbeReport.h"

namespace nimbrel {

struct HelperInfo {
    std::string version;
    // Zero differs from HelperConstants::protocolVersion, which is 3, so an info that was never
    // filled in does not pass for a compatible helper.
    std::int64_t protocolVersion = 0;
    // A digest and not the configuration, so the greeting itself holds no settings.
    std::string configurationDigest;
    bool operator==(const HelperInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(HelperInfo, (), (version, protocolVersion, configurationDigest))

namespace Response {

struct Hello {
    static constexpr std::string_view caseName = "hello";
    static constexpr std::array jsonKeys{"_0"};
    HelperInfo info;
    bool operator==(const Hello&) const = default;
};
BOOST_DESCRIBE_STRUCT(Hello, (), (info))

struct Snapshot {
    static constexpr std::string_view caseName = "snapshot";
    static constexpr std::array jsonKeys{"_0"};
    EngineSnapshot snapshot;
    bool operator==(const Snapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(Snapshot, (), (snapshot))

struct Probe {
    static constexpr std::string_view caseName = "probe";
    static constexpr std::array jsonKeys{"_0"};
    RouteProbeReport report;
    bool operator==(const Probe&) const = default;
};
BOOST_DESCRIBE_STRUCT(Probe, (), (report))

struct Ok {
    // Has no fields: it says that the request was accepted, and brings no data back.
    static constexpr std::string_view caseName = "ok";
    bool operator==(const Ok&) const = default;
};

/// Why the request was refused, in the helper's language.
struct Failure {
    static constexpr std::string_view caseName = "failure";
    static constexpr std::array jsonKeys{"_0"};
    std::string message;
    bool operator==(const Failure&) const = default;
};
BOOST_DESCRIBE_STRUCT(Failure, (), (message))

} // namespace Response

/// Every request gets exactly one.
using HelperResponse =
    std::variant<Response::Hello, Response::Snapshot, Response::Probe, Response::Ok, Response::Failure>;

/// Called once, from any thread.
using HelperReply = std::function<void(HelperResponse)>;

} // namespace nimbrel
