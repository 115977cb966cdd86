#pragma once

#include <string>
#include <variant>

#include "Base/Describe.h"
#include "Base/UUID.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// What an application can observe of the client model.
BOOST_DEFINE_ENUM_CLASS(ClientProperty, configuration, snapshot, link, pendingToggles, notices, privateRelaySuspects,
                        secretsProblem, storageProblem, syncStatus)

namespace LinkState {

/// No handshake has been made yet, or a new one was asked for.
struct Connecting : std::monostate {};

struct Ready {
    HelperInfo info;
    bool operator==(const Ready&) const = default;
};

struct Unreachable {
    std::string reason;
    bool operator==(const Unreachable&) const = default;
};

/// The helper speaks another version of the protocol.
struct Incompatible {
    std::string message;
    bool operator==(const Incompatible&) const = default;
};

} // namespace LinkState

using HelperLink =
    std::variant<LinkState::Connecting, LinkState::Ready, LinkState::Unreachable, LinkState::Incompatible>;

struct ClientNotice {
    enum class Kind { info, warning, error };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, info, warning, error)

    UUID id;
    Kind kind = Kind::info;
    std::string text;

    bool operator==(const ClientNotice&) const = default;
};

struct ClientFailure {
    std::string message;

    const std::string& description() const { return message; }
    bool operator==(const ClientFailure&) const = default;
};

/// What became of one request to the helper.
struct Delivery {
    enum class Outcome { delivered, failed, unreachable };

    Outcome outcome = Outcome::delivered;
    /// The helper's refusal, or why it could not be reached.
    std::string text;

    bool delivered() const { return outcome == Outcome::delivered; }
    bool failed() const { return outcome == Outcome::failed; }
    bool unreachable() const { return outcome == Outcome::unreachable; }
};

/// How long the client model lets pass before it repeats something.
struct ClientIntervals {
    /// After any push of the configuration, before a different digest causes another.
    static constexpr Seconds resyncInterval = 30;
    /// For the application's own calls of `reconcileICloud`.
    static constexpr Seconds iCloudReconcileInterval = 2;
    static constexpr Seconds serverReconcileInterval = 60;
    /// Between pushes of the same missing secrets.
    static constexpr Seconds secretsRetryInterval = 60;
    /// After the vault has failed: each attempt may put a question to the user.
    static constexpr Seconds secretsDeniedRetryInterval = 300;
    static constexpr Seconds relayCheckInterval = 60;
};

} // namespace nimbrel
