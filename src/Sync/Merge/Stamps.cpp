/*
 * Gives local content a kept, yielding or renewed stamp, and ranks two stamps to find the winner
 * of a merge.
 */
#include "Sync/Merge/Stamps.h"

#include <limits>
#include <tuple>

#include "Base/Text.h"

namespace nimbrel {

SyncStamp StampAuthor::stamp(const std::string& fingerprint, const std::optional<SyncStamp>& stored,
                             const std::optional<SyncStamp>& cloud) const {
    if (!replace && stored && stored->fingerprint == fingerprint) return *stored;
    // Revision 0 loses to a document revision of 1 or more. The fingerprint is still the real one,
    // so callers can see whether the contents differ.
    if (!replace && !stored && cloud) return {0, Date::distantPast(), "", fingerprint};
    return renewed(fingerprint, stored, cloud);
}

SyncStamp StampAuthor::renewed(const std::string& fingerprint, const std::optional<SyncStamp>& stored,
                               const std::optional<SyncStamp>& cloud) const {
    // A stored 4 and a document's 7 give 8. At the largest value the revision stays put instead of
    // overflowing, and the time decides next.
    std::int64_t revision = std::max(stored ? stored->revision : 0, cloud ? cloud->revision : 0);
    if (revision < std::numeric_limits<std::int64_t>::max()) ++revision;
    return {revision, now, computer, fingerprint};
}

StampOrder compare(const SyncStamp& local, const SyncStamp& cloud) {
    auto change = [](const SyncStamp& stamp) { return std::tie(stamp.revision, stamp.modifiedAt, stamp.fingerprint); };
    // The computer's name is left out here: the same change under two names is agreement, not a
    // contest.
    if (change(local) == change(cloud)) return StampOrder::agreed;

    auto rank = [](const SyncStamp& stamp) {
        return std::tuple(stamp.revision, stamp.modifiedAt, Text::composed(stamp.computer), stamp.fingerprint);
    };
    return rank(local) > rank(cloud) ? StampOrder::localWins : StampOrder::cloudWins;
}

} // namespace nimbrel
