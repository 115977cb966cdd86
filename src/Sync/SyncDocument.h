#pragma once

#include <tl/expected.hpp>

#include "Sync/SyncRecords.h"

namespace nimbrel {

enum class SyncDocumentError { unreadable };

/// What one computer hands to the user's others. Passwords and preshared keys stand in it in the clear.
struct SyncDocument {
    static constexpr std::string_view format = "nimbrel-sync";
    static constexpr int version = 1;
    /// Written only when the direct record needs it, so that older applications read on for as long as they can.
    static constexpr int extendedVersion = 2;
    static constexpr std::string_view fileName = "Nimbrel.sync.json";
    static constexpr int fileMode = 0600;

    std::vector<SyncProfileRecord> profiles;
    std::vector<SyncExitRecord> exits;
    SyncDirectRecord directList;

    std::string encoded() const;
    [[nodiscard]] static tl::expected<SyncDocument, SyncDocumentError> decode(std::string_view text);

    bool operator==(const SyncDocument&) const = default;

    static constexpr bool missingKeysTakeDefaults = true;
};
BOOST_DESCRIBE_STRUCT(SyncDocument, (), (profiles, exits, directList))

} // namespace nimbrel
