#pragma once

#include "Base/Task.h"
#include "Sync/SyncStatus.h"

namespace nimbrel {

/// A place that holds the sync document. The one for iCloud Drive is the application's.
class SyncFileTransport {
public:
    virtual ~SyncFileTransport() = default;

    /// Never throws: the state says why there is no document.
    virtual Task<SyncFileState> read() = 0;
    virtual Task<> write(SyncDocument document) = 0;
};

} // namespace nimbrel
