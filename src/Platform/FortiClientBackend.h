#pragma once

#include <memory>

#include "Platform/FortiLogEvent.h"

namespace nimbrel {

struct InternalProfile;
struct LaunchRequest;

/// Reads the output of one run of the SSL-VPN client.
class FortiOutputParsing {
public:
    virtual ~FortiOutputParsing() = default;

    /// Most lines report nothing. Some reports span lines, so the parser keeps state between them.
    virtual std::vector<FortiLogEvent> parse(std::string_view line) = 0;
    virtual void reset() = 0;
};

/// The program behind internal sessions. Called on the engine queue.
class FortiClientBackend {
public:
    virtual ~FortiClientBackend() = default;

    virtual std::string displayName() const = 0;
    /// Why the program cannot be started for this profile; nothing when it can.
    virtual std::optional<std::string> launchProblem(const InternalProfile& profile, const std::string& password) = 0;
    /// The program connects to `gatewayIP`, the address that the engine has routed. Throws when a file that the
    /// program needs cannot be written.
    virtual LaunchRequest makeLaunchRequest(const InternalProfile& profile, const std::string& password,
                                            IPv4Address gatewayIP) = 0;
    virtual std::unique_ptr<FortiOutputParsing> makeParser() const = 0;
    /// What to show the user for an error line of the program.
    virtual std::string explain(const std::string& error) const = 0;
};

} // namespace nimbrel
