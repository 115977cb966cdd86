#pragma once

#include <variant>

#include "Sync/SyncDocument.h"

namespace nimbrel {

/// The cases of SyncFileState and SyncPhase. Those that hold sync up belong to both.
namespace SyncState {

struct Document {
    SyncDocument document;
    bool operator==(const Document&) const = default;
};
/// There is no document yet.
struct Missing : std::monostate {};
/// The web service's copy was deleted after it had held data.
struct Erased : std::monostate {};

struct Offline {
    std::string reason;
    bool operator==(const Offline&) const = default;
};
struct DriveOff : std::monostate {};
struct Downloading : std::monostate {};
/// A document exists and is left untouched.
struct Unreadable : std::monostate {};
struct SignedOut : std::monostate {};
struct NeedsKey : std::monostate {};
struct WrongKey : std::monostate {};

/// Some remote changes could not be taken over.
struct Conflict {
    std::string text;
    bool operator==(const Conflict&) const = default;
};
struct Agreed {
    Date at;
    bool operator==(const Agreed&) const = default;
};
struct Off : std::monostate {};
struct WaitingUpload : std::monostate {};

} // namespace SyncState

/// What reading the sync document gave.
using SyncFileState = std::variant<SyncState::Document, SyncState::Offline, SyncState::DriveOff, SyncState::Downloading,
                                   SyncState::Missing, SyncState::Unreadable, SyncState::SignedOut, SyncState::NeedsKey,
                                   SyncState::WrongKey, SyncState::Erased>;

using SyncPhase =
    std::variant<SyncState::Offline, SyncState::Conflict, SyncState::Agreed, SyncState::Off, SyncState::DriveOff,
                 SyncState::Downloading, SyncState::Unreadable, SyncState::WaitingUpload, SyncState::SignedOut,
                 SyncState::NeedsKey, SyncState::WrongKey>;

/// The phase of a state that allows no merge; nothing when a merge can run.
std::optional<SyncPhase> blockingPhase(const SyncFileState& file);

enum class SyncBadge { synced, pending, blocked };
BOOST_DESCRIBE_ENUM(SyncBadge, synced, pending, blocked)

std::string_view systemImage(SyncBadge badge, SyncTransportKind transport = SyncTransportKind::icloud);
std::string help(SyncBadge badge, SyncTransportKind transport = SyncTransportKind::icloud);

struct ICloudSyncStatus {
    SyncPhase phase = SyncState::Off{};
    /// Of the synced profiles and exits.
    std::map<UUID, SyncBadge> badges;
    std::string line;

    static ICloudSyncStatus off() { return {}; }

    bool operator==(const ICloudSyncStatus&) const = default;
};

} // namespace nimbrel
