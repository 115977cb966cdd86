#pragma once

#include "Models/DirectList.h"
#include "Models/DirectSettings.h"
#include "Models/ExitProfile.h"
#include "Models/ICloudSyncBook.h"
#include "Models/InternalProfile.h"

namespace nimbrel {

/// Everything that the user edits, except the secrets. It has no format version: every key but a profile's id may be
/// missing, so older files stay readable.
struct NimbrelConfiguration {
    static constexpr bool missingKeysTakeDefaults = true;

    std::vector<InternalProfile> profiles;
    std::vector<ExitProfile> exits;
    DirectList directList;
    DirectSettings direct;
    WatchdogSettings watchdog;
    bool tearDownOnQuit = false;
    ICloudSyncBook iCloud;

    /// Null when there is none; valid until the list changes.
    const InternalProfile* profile(UUID id) const;
    const ExitProfile* exit(UUID id) const;
    std::optional<ProfileKind> kind(UUID id) const;
    std::optional<std::string> displayName(UUID id) const;

    /// Replaces the record with this id where it stands, or appends.
    void upsert(InternalProfile record);
    void upsert(ExitProfile record);
    void remove(UUID id);

    /// A copy whose flat direct list has moved into an own set; nothing when that list is empty.
    std::optional<NimbrelConfiguration> foldingLegacyDirectList() const;

    bool operator==(const NimbrelConfiguration&) const = default;

    Json toJson() const;
    static NimbrelConfiguration fromJson(const JsonReader& reader);
};

} // namespace nimbrel
