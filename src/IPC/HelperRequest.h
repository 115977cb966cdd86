/*
 * Defines the messages that the application sends, one struct for each, gathered in the
 * HelperRequest variant. Each struct names its case in caseName, and the Boost descriptions make
 * the fields visible to generic code. Where jsonKeys is present, it has one entry for each
 * described field; Hello has fields but no jsonKeys. A new request needs its struct, a description
 * if it has fields, and a place in the variant.
 */
#pragma once

#include <variant>

#include "IPC/SecretsChange.h"
#include "Models/GatewayPause.h"
#include "Models/NimbrelConfiguration.h"

namespace nimbrel {

namespace Request {

/// The helper adopts the language when it is "ru" or "en".
struct Hello {
    // Differs from the caseName of every other request. The responses use some of the same names,
    // but in a variant of their own.
    static constexpr std::string_view caseName = "hello";
    std::string clientVersion;
    std::optional<std::string> language;
    bool operator==(const Hello&) const = default;
};
// Reflection sees only the members listed here, so a new field must be added to this list as well.
BOOST_DESCRIBE_STRUCT(Hello, (), (clientVersion, language))

struct Snapshot {
    // Has no fields, and so neither jsonKeys nor a description; DisableAll and PrepareUninstall
    // are built the same way.
    static constexpr std::string_view caseName = "snapshot";
    bool operator==(const Snapshot&) const = default;
};

// Carries no secrets: UpdateSecrets changes those separately, while StageRemote and ReplaceAll
// bring a whole bundle along.
struct ApplyConfiguration {
    static constexpr std::string_view caseName = "applyConfiguration";
    // Written apart from the member's name. It must keep the length of the description below: one
    // key here, two in StageRemote.
    static constexpr std::array jsonKeys{"_0"};
    NimbrelConfiguration configuration;
    bool operator==(const ApplyConfiguration&) const = default;
};
BOOST_DESCRIBE_STRUCT(ApplyConfiguration, (), (configuration))

/// Settings that came from sync: connected sessions keep running with what they have.
struct StageRemote {
    static constexpr std::string_view caseName = "stageRemote";
    static constexpr std::array jsonKeys{"_0", "_1"};
    // The same two fields as in ReplaceAll, so only the type, and caseName in the coded form,
    // tells the two requests apart.
    NimbrelConfiguration configuration;
    SecretsBundle secrets;
    bool operator==(const StageRemote&) const = default;
};
BOOST_DESCRIBE_STRUCT(StageRemote, (), (configuration, secrets))

struct UpdateSecrets {
    static constexpr std::string_view caseName = "updateSecrets";
    static constexpr std::array jsonKeys{"_0"};
    // A list, so one request can set the secrets of some profiles and remove those of others.
    std::vector<SecretsChange> changes;
    bool operator==(const UpdateSecrets&) const = default;
};
BOOST_DESCRIBE_STRUCT(UpdateSecrets, (), (changes))

/// An import: every connection is turned off.
struct ReplaceAll {
    static constexpr std::string_view caseName = "replaceAll";
    static constexpr std::array jsonKeys{"_0", "_1"};
    NimbrelConfiguration configuration;
    SecretsBundle secrets;
    bool operator==(const ReplaceAll&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReplaceAll, (), (configuration, secrets))

struct SetEnabled {
    static constexpr std::string_view caseName = "setEnabled";
    static constexpr std::array jsonKeys{"_0", "_1"};
    UUID id;
    // False by default, so a request whose field was never set asks to turn a connection off, not
    // on.
    bool enabled = false;
    bool operator==(const SetEnabled&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetEnabled, (), (id, enabled))

/// Without a pause, lifts the one that is set.
struct Pause {
    static constexpr std::string_view caseName = "pause";
    static constexpr std::array jsonKeys{"_0", "_1"};
    UUID id;
    std::optional<GatewayPause> pause;
    bool operator==(const Pause&) const = default;
};
BOOST_DESCRIBE_STRUCT(Pause, (), (id, pause))

struct DisableAll {
    static constexpr std::string_view caseName = "disableAll";
    bool operator==(const DisableAll&) const = default;
};

struct Probe {
    static constexpr std::string_view caseName = "probe";
    static constexpr std::array jsonKeys{"_0"};
    UUID id;
    bool operator==(const Probe&) const = default;
};
BOOST_DESCRIBE_STRUCT(Probe, (), (id))

/// Deletes the older generations of a connection's log, or without an id those of the watchdog log.
struct ClearLogs {
    static constexpr std::string_view caseName = "clearLogs";
    static constexpr std::array jsonKeys{"_0"};
    std::optional<UUID> id;
    bool operator==(const ClearLogs&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClearLogs, (), (id))

struct PrepareUninstall {
    static constexpr std::string_view caseName = "prepareUninstall";
    bool operator==(const PrepareUninstall&) const = default;
};

} // namespace Request

/// All that the application can ask of the helper.
using HelperRequest = std::variant<Request::Hello, Request::Snapshot, Request::ApplyConfiguration, Request::StageRemote,
                                   Request::UpdateSecrets, Request::ReplaceAll, Request::SetEnabled, Request::Pause,
                                   Request::DisableAll, Request::Probe, Request::ClearLogs, Request::PrepareUninstall>;

} // namespace nimbrel
