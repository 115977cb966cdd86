/*
 * Decides what one id means for this computer and which record the document gets. An early pass
 * may call deleteIfOutrankedBy, which only removes; merge settles the id later, and both weigh the
 * local stamp against the record's. From there the local record is uploaded, the document's is
 * kept, or takeOver first brings it into the working copy. The book is a reference into the
 * configuration of the shared state, so what one item changes is seen by the next.
 */
#pragma once

#include "Sync/Merge/MergeState.h"
#include "Sync/SyncRecords.h"

namespace nimbrel {

/// One profile or exit of the working copy, whether or not it exists here. `Kind` is one of ItemKinds.h.
template <class Kind>
class SyncedItem {
public:
    using Record = typename Kind::Record;
    /// Nothing when the id adds no record to the document.
    using Outcome = std::optional<MergeOutcome<Record>>;

    SyncedItem(MergeState& working, UUID itemID) : state(working), book(working.configuration.iCloud), id(itemID) {}

    void deleteIfOutrankedBy(const Record& tombstone) {
        if (!isPresent()) return;
        SyncStamp remote = stampOf(tombstone);
        SyncStamp own = state.author.stamp(localRecord().fingerprint(), stored(), remote);
        // Besides removing the item, this stores the tombstone's stamp, so the later merge does
        // not take the id for a new one.
        if (compare(own, remote) == StampOrder::cloudWins) takeOver(tombstone, {});
    }

    Outcome merge(const Record* cloud) {
        if (!cloud) return mergeAlone();
        // With neither item nor stamp the id is new here, and the record is taken without a
        // contest. Under replace it goes on to the comparison instead, where the missing item gets
        // a higher revision and is uploaded as a deletion.
        if (!local() && !stored() && !state.author.replace) {
            return cloud->deleted ? MergeOutcome<Record>{*cloud} : takeOver(*cloud, {});
        }
        SyncStamp remote = stampOf(*cloud);
        SyncStamp own = ownStamp(remote);
        switch (compare(own, remote)) {
            case StampOrder::agreed: return agree(*cloud);
            // A held-back item leaves the document's record standing, and no stamp is stored.
            case StampOrder::localWins: return isHeldBack() ? MergeOutcome<Record>{*cloud} : upload(own);
            case StampOrder::cloudWins: break;
        }
        // The present secrets go along because an adopted exit keeps its own private key.
        return takeOver(*cloud, secrets());
    }

private:
    using Item = typename Kind::Item;
    using Secrets = typename Kind::Secrets;

    // The pointer leads into the vector, so it must not be held across upsert or remove.
    const Item* local() const {
        return findIf(state.configuration.*Kind::items, [&](const Item& item) { return item.id == id; });
    }
    /// An item that exists here but is taken out of sync counts as deleted.
    bool isPresent() const { return local() && contains(book.*Kind::optedIn, id); }
    bool isHeldBack() const { return isPresent() && Kind::isHeldBack(secrets()); }

    // Missing secrets read as empty ones, which is what holds a profile back.
    Secrets secrets() const {
        const auto* own = valueAt(state.secrets.*Kind::secrets, id);
        return own ? *own : Secrets{};
    }

    std::optional<SyncStamp> stored() const {
        const auto* stamp = valueAt(book.stamps, id);
        return stamp ? std::optional(*stamp) : std::nullopt;
    }

    Record localRecord() const {
        return isPresent() ? Kind::record(*local(), secrets()) : Record{.id = id, .deleted = true};
    }

    /// A held-back item counts as unchanged, so that the document can give it its secret back.
    SyncStamp ownStamp(const std::optional<SyncStamp>& remote) const {
        auto last = stored();
        return state.author.stamp(last && isHeldBack() ? last->fingerprint : localRecord().fingerprint(), last, remote);
    }

    Outcome mergeAlone() {
        // The document has no record and there is no synced item here, so the stamp has nothing
        // left to describe.
        if (!isPresent()) book.stamps.erase(id);
        if (!isPresent() || isHeldBack()) return std::nullopt;
        // A record's absence from the document is no deletion; only a tombstone deletes. The item
        // is uploaded even if it was synced before.
        return upload(ownStamp(std::nullopt));
    }

    MergeOutcome<Record> upload(const SyncStamp& own) {
        book.stamps[id] = own;
        return {.record = stamped(localRecord(), own), .changed = true};
    }

    MergeOutcome<Record> agree(const Record& cloud) {
        Secrets restored = Kind::adoptedSecrets(cloud, secrets());
        // The contents agree, but the secret may be lost here. It is restored only when the
        // document really has one.
        if (isHeldBack() && !Kind::isHeldBack(restored)) (state.secrets.*Kind::secrets)[id] = restored;
        return keep(cloud);
    }

    MergeOutcome<Record> takeOver(const Record& cloud, const Secrets& own) {
        if (cloud.deleted) {
            // An item that was taken out of sync is not present in this sense and stays on the
            // computer.
            if (isPresent()) remove();
            return keep(cloud);
        }
        // This has to come before adoptedItem, which dereferences the profile. The record passes
        // through and no stamp is stored.
        if (!cloud.profile) return {cloud};

        Item item = Kind::adoptedItem(cloud, local());
        // The id of the record rules, even if the profile inside carries another.
        item.id = id;
        Secrets adopted = Kind::adoptedSecrets(cloud, own);
        // Nothing has been written up to here, so a conflict leaves item, secrets and stamp as
        // they were, and a later merge can weigh the record anew.
        if (auto conflict = conflictText(Kind::issues(item, adopted, state.configuration))) {
            return {.record = cloud, .conflict = conflict};
        }

        state.configuration.upsert(item);
        // After the upsert the item exists, so not present can only mean not opted in. Tested
        // earlier, an id that was opted in without an item would be added twice.
        if (!isPresent()) (book.*Kind::optedIn).push_back(id);
        (state.secrets.*Kind::secrets)[id] = adopted;
        return keep(cloud);
    }

    /// The document's record stands; it is rewritten only to lose what should never have travelled.
    MergeOutcome<Record> keep(const Record& cloud) {
        book.stamps[id] = stampOf(cloud);
        Record cleaned = Kind::cleaned(cloud);
        return {.record = cleaned, .changed = cleaned != cloud};
    }

    // The stamp is left alone here; takeOver follows with keep, which replaces it with the
    // tombstone's.
    void remove() {
        std::erase_if(state.configuration.*Kind::items, [&](const Item& item) { return item.id == id; });
        std::erase(book.*Kind::optedIn, id);
        (state.secrets.*Kind::secrets).erase(id);
    }

    MergeState& state;
    ICloudSyncBook& book;
    UUID id;
};

} // namespace nimbrel
