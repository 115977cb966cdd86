#pragma once

#include "Sync/Merge/MergeState.h"
#include "Sync/SyncRecords.h"

namespace nimbrel {

/// `cloud` is null when there is no document.
MergeOutcome<SyncDirectRecord> mergeDirect(MergeState& state, const SyncDirectRecord* cloud);

} // namespace nimbrel
