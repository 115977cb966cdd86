#pragma once

#include "Models/ICloudSyncBook.h"

namespace nimbrel {

template <class Record>
SyncStamp stampOf(const Record& record) {
    return {record.revision, record.modifiedAt, record.computer, record.fingerprint()};
}

template <class Record>
Record stamped(Record record, const SyncStamp& stamp) {
    record.revision = stamp.revision;
    record.modifiedAt = stamp.modifiedAt;
    record.computer = stamp.computer;
    return record;
}

/// This computer as the maker of stamps, for one merge.
struct StampAuthor {
    std::string computer;
    Date now;
    /// Every local record counts as changed.
    bool replace = false;

    /// The stamp of local content: the stored one while the content is unchanged, a renewed one after a change.
    /// Content that was never synced yields to a record that the document already has.
    SyncStamp stamp(const std::string& fingerprint, const std::optional<SyncStamp>& stored,
                    const std::optional<SyncStamp>& cloud) const;
    /// One revision above both.
    SyncStamp renewed(const std::string& fingerprint, const std::optional<SyncStamp>& stored,
                      const std::optional<SyncStamp>& cloud) const;
};

enum class StampOrder { agreed, localWins, cloudWins };

/// By revision, time, computer and fingerprint, so that every computer picks the same winner whatever its clock says.
StampOrder compare(const SyncStamp& local, const SyncStamp& cloud);

} // namespace nimbrel
