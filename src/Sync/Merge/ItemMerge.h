#pragma once

#include <set>

#include "Sync/Merge/MergeState.h"
#include "Sync/SyncDocument.h"

namespace nimbrel {

struct MergedItems {
    /// One record an id, in the order of the ids.
    std::vector<SyncProfileRecord> profiles;
    std::vector<SyncExitRecord> exits;
    std::set<UUID> uploaded;
    std::map<UUID, std::string> conflicts;
};

/// Merges every profile and exit that the document or the sync book knows.
MergedItems mergeItems(MergeState& state, const SyncDocument& cloud);

} // namespace nimbrel
