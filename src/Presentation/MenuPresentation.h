#pragma once

#include "IPC/EngineSnapshot.h"
#include "Models/NimbrelConfiguration.h"

namespace nimbrel {

/// The colour class of a status.
BOOST_DEFINE_ENUM_CLASS(StatusTone, idle, progress, good, failure)

StatusTone tone(ConnectionStatus status);

/// One connection in the menu.
struct ConnectionRow {
    UUID id;
    ProfileKind kind = ProfileKind::internal;
    std::string title;
    std::optional<std::string> flag;
    bool isOn = false;
    ConnectionStatus status = ConnectionStatus::disconnected;
    std::string statusText;
    /// Short figures: "5 min · 12 ms".
    std::optional<std::string> metrics;
    /// An explanation under the row.
    std::optional<std::string> note;
    /// Connected, but the gateway has stopped answering.
    bool gatewaySilent = false;

    StatusTone tone() const { return gatewaySilent ? StatusTone::progress : nimbrel::tone(status); }

    bool operator==(const ConnectionRow&) const = default;
};

namespace MenuPresentation {

/// The internal profiles, then the exits.
std::vector<ConnectionRow> rows(const NimbrelConfiguration& configuration,
                                const std::optional<EngineSnapshot>& snapshot, Date now,
                                const TimeZone& zone = TimeZone::system());
/// `session` is null for a connection that the helper has not reported.
ConnectionRow row(UUID id, ProfileKind kind, std::string name, std::optional<std::string> flag,
                  const SessionSnapshot* session, bool showPing, Date now, const TimeZone& zone = TimeZone::system());
std::string headline(const std::vector<ConnectionRow>& rows);
std::vector<std::string> warnings(const std::optional<EngineSnapshot>& snapshot);

std::string authFailedNote();
std::string foreignVPNNote();
std::string certificateNote();
std::string silentTitle();

} // namespace MenuPresentation
} // namespace nimbrel
