/*
 * Merges the profiles and exits of the working copy with those of the document, id by id. The
 * constructor gathers the ids and decides under which kind each is merged before anything changes.
 * Then run applies the deletions of both kinds, merges the profiles and lastly the exits. All
 * these steps work on one MergeState, so an item is checked against what the earlier ones left,
 * and the order matters.
 */
#include "Sync/Merge/ItemMerge.h"

#include "Localization/L10n.h"
#include "Sync/Merge/ItemKinds.h"
#include "Sync/Merge/SyncedItem.h"

namespace nimbrel {
namespace {

// When a list holds an id twice, the first record speaks for it, and mergeAll writes just that one
// back.
template <class Record>
const Record* firstRecord(const std::vector<Record>& records, UUID id) {
    return findIf(records, [&](const Record& record) { return record.id == id; });
}

/// Profiles and exits share one map of stamps, so an id is merged as one kind only, even in a document that uses it
/// for both. Nothing when there is no telling which of the two this computer has deleted.
std::optional<ProfileKind> kindToMerge(UUID id, const NimbrelConfiguration& configuration, const SyncDocument& cloud) {
    if (auto local = configuration.kind(id)) return local;
    const auto* profile = firstRecord(cloud.profiles, id);
    const auto* exit = firstRecord(cloud.exits, id);
    // An id known only from the stamps lands here too. It needs some kind, so that the merge can
    // drop its stamp.
    if (!exit) return ProfileKind::internal;
    if (!profile) return ProfileKind::exit;

    // The document uses the id for both kinds and no item here settles it. The stored stamp shows
    // which of the two records this computer last held; without a stamp the profile is taken.
    const auto* stored = valueAt(configuration.iCloud.stamps, id);
    if (!stored || *stored == stampOf(*profile)) return ProfileKind::internal;
    if (*stored == stampOf(*exit)) return ProfileKind::exit;
    return std::nullopt;
}

class ItemMerger {
public:
    ItemMerger(MergeState& working, const SyncDocument& document) : state(working), cloud(document) {
        const ICloudSyncBook& book = state.configuration.iCloud;
        auto ids = mapped(book.stamps, [](const auto& entry) { return entry.first; });
        append(ids, book.profiles);
        append(ids, book.exits);
        append(ids, mapped(cloud.profiles, &SyncProfileRecord::id));
        append(ids, mapped(cloud.exits, &SyncExitRecord::id));
        // The gathered ids may repeat; the map keeps each once and sets the order of the result.
        for (UUID id : ids) kinds[id] = kindToMerge(id, state.configuration, cloud);
    }

    // It moves the result out, so it can be called only on an object that is given up.
    MergedItems run() && {
        // Deletions go first: a remote item may well use the addresses of one that was deleted for it.
        dropWinningDeletes<SyncedProfiles>();
        dropWinningDeletes<SyncedExits>();
        merged.profiles = mergeAll<SyncedProfiles>();
        merged.exits = mergeAll<SyncedExits>();
        return std::move(merged);
    }

private:
    template <class Kind>
    void dropWinningDeletes() {
        // The kinds are not consulted: for an id that is used here only by the other kind,
        // SyncedItem finds no item and does nothing.
        for (const auto& record : cloud.*Kind::records) {
            if (record.deleted) SyncedItem<Kind>(state, record.id).deleteIfOutrankedBy(record);
        }
    }

    template <class Kind>
    std::vector<typename Kind::Record> mergeAll() {
        std::vector<typename Kind::Record> records;
        for (const auto& [id, kind] : kinds) {
            const auto* remote = firstRecord(cloud.*Kind::records, id);
            typename SyncedItem<Kind>::Outcome outcome;
            if (kind == Kind::kind) {
                outcome = SyncedItem<Kind>(state, id).merge(remote);
            } else if (remote) {
                // The id is merged as the other kind or is undecided. The record passes through
                // untouched, since leaving it out would drop it from the document.
                outcome = {.record = *remote, .conflict = tr("повторяется идентификатор")};
            }
            if (!outcome) continue;
            records.push_back(std::move(outcome->record));
            // This includes records of the document that were merely rewritten by cleaning.
            if (outcome->changed) merged.uploaded.insert(id);
            // When an id has a conflict under both kinds, emplace keeps the text of the profile.
            if (outcome->conflict) merged.conflicts.emplace(id, *outcome->conflict);
        }
        return records;
    }

    MergeState& state;
    const SyncDocument& cloud;
    std::map<UUID, std::optional<ProfileKind>> kinds;
    MergedItems merged;
};

} // namespace

MergedItems mergeItems(MergeState& state, const SyncDocument& cloud) {
    return ItemMerger(state, cloud).run();
}

} // namespace nimbrel
