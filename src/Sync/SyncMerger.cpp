/*
 * Reconciles this computer's settings and secrets with the shared document, and works out what to
 * write back and which status to show. The merge stops early while sync is off or the file state
 * is an obstacle. Otherwise it changes a copy of the request, items first and the direct list
 * second, and then derives the document, the phase and the badges from the merged copy. When a
 * document comes out, the caller writes it and passes the outcome on: markAgreed after success,
 * markWaiting after failure.
 */
#include "Sync/SyncMerger.h"

#include <cmath>

#include "Base/Collections.h"
#include "Models/LimitedSecrets.h"
#include "Sync/Merge/DirectMerge.h"
#include "Sync/Merge/ItemMerge.h"
#include "Sync/SyncTexts.h"

namespace nimbrel::SyncMerger {
namespace {

/// The document keeps whole seconds, and a stamp must equal its written copy.
Date floored(Date time) {
    // Rounds down, not to the nearest: 1000.9 becomes 1000.
    return {std::floor(time.since1970)};
}

/// Those that take part in sync and exist here.
std::vector<UUID> presentIDs(const NimbrelConfiguration& configuration) {
    // The sync lists may still name an item that is gone, and such an id must get no badge.
    auto ids = filtered(configuration.iCloud.profiles, [&](UUID id) { return configuration.profile(id); });
    append(ids, filtered(configuration.iCloud.exits, [&](UUID id) { return configuration.exit(id); }));
    return ids;
}

std::map<UUID, SyncBadge> badges(const NimbrelConfiguration& configuration,
                                 const std::function<bool(UUID)>& isBlocked) {
    std::map<UUID, SyncBadge> result;
    // Pending is not given here; only markWaiting turns a synced badge into it.
    for (UUID id : presentIDs(configuration)) result[id] = isBlocked(id) ? SyncBadge::blocked : SyncBadge::synced;
    return result;
}

bool lacksPassword(const MergeState& state, UUID id) {
    // An id without a profile gives false, so exits are not blocked for want of a password.
    return state.configuration.profile(id) && state.secrets.ofProfile(id).password.empty();
}

/// The open conflicts, or else an agreement at the given time, which the book then records.
SyncPhase conflictOrAgreed(ICloudSyncBook& book, Date time) {
    // While a conflict is open the function returns before lastAgreedAt is touched, so the time of
    // the earlier agreement is kept.
    auto texts = mapped(book.conflicts, [](const auto& entry) { return entry.second; });
    if (book.directConflict) texts.push_back(*book.directConflict);
    if (!texts.empty()) return SyncState::Conflict{Text::join(texts, "\n")};
    book.lastAgreedAt = time;
    return SyncState::Agreed{time};
}

auto syncedContent(const NimbrelConfiguration& configuration) {
    const DirectSettings& direct = configuration.direct;
    // Holds references, so the configuration must outlive the comparison. The sync book is left
    // out: new stamps alone are no reason to tell the helper.
    return std::tie(configuration.profiles, configuration.exits, configuration.directList, direct.comments,
                    direct.ownSets, direct.enabledCatalogSets);
}

SyncDocument inIDOrder(SyncDocument document) {
    // The order of records in the file means nothing, so it must not count as a difference.
    std::ranges::sort(document.profiles, {}, &SyncProfileRecord::id);
    std::ranges::sort(document.exits, {}, &SyncExitRecord::id);
    return document;
}

SyncMergeResult mergeWith(const SyncDocument* cloud, const SyncMergeRequest& request) {
    MergeState state{request.configuration, request.secrets, {request.computer, floored(request.now), request.replace}};
    ICloudSyncBook& book = state.configuration.iCloud;

    // Items treat a lacking document as an empty one, while the direct merge gets the null and can
    // tell the two apart.
    MergedItems items = mergeItems(state, cloud ? *cloud : SyncDocument{});
    MergeOutcome<SyncDirectRecord> direct = mergeDirect(state, cloud ? &cloud->directList : nullptr);
    // Replaced, not added to, so that a conflict that has been settled disappears.
    book.conflicts = items.conflicts;
    book.directConflict = direct.conflict;
    // Needs the merged configuration, so it has to follow both merges and come before the badges
    // and the comparison of secrets.
    state.secrets = limitedTo(state.configuration, std::move(state.secrets));

    SyncMergeResult result{.uploaded = items.uploaded};
    SyncDocument merged{std::move(items.profiles), std::move(items.exits), direct.record};
    if (!cloud || inIDOrder(*cloud) != merged) result.document = std::move(merged);

    // A document that is only tidied, of a repeated record say, holds nothing that the user waits for.
    bool waiting = result.document && (!items.uploaded.empty() || direct.changed);
    // With nothing new to agree on, the previous time is kept; the current one serves only when
    // there was none.
    result.status.phase =
        waiting ? SyncState::WaitingUpload{} : conflictOrAgreed(book, book.lastAgreedAt.value_or(state.author.now));
    result.status.badges =
        badges(state.configuration, [&](UUID id) { return book.conflicts.contains(id) || lacksPassword(state, id); });
    // Must stand before the moves below, which empty the state.
    result.remoteApplied =
        syncedContent(state.configuration) != syncedContent(request.configuration) || state.secrets != request.secrets;
    result.configuration = std::move(state.configuration);
    result.secrets = std::move(state.secrets);
    return result;
}

} // namespace

SyncMergeResult merge(const SyncMergeRequest& request, const TimeZone& zone) {
    SyncMergeResult result{request.configuration, request.secrets};
    if (!request.configuration.iCloud.enabled) return result;

    if (auto obstacle = blockingPhase(request.file)) {
        // Configuration and secrets go back as they came, with no document to write, and each
        // badge is blocked.
        result.status = {*obstacle, badges(request.configuration, [](UUID) { return true; })};
    } else {
        // Missing and Erased also get this far. They give a null document, for which mergeWith
        // always returns one to write.
        const auto* read = std::get_if<SyncState::Document>(&request.file);
        result = mergeWith(read ? &read->document : nullptr, request);
    }
    result.status.line = ICloudSyncText::line(result.status.phase, request.now, zone);
    return result;
}

SyncMergeResult markAgreed(SyncMergeResult result, Date now, const TimeZone& zone) {
    // Computed anew because the phase was WaitingUpload until the write. This changes the book
    // inside result.configuration, so the returned configuration is the one to keep.
    result.status.phase = conflictOrAgreed(result.configuration.iCloud, floored(now));
    result.status.line = ICloudSyncText::line(result.status.phase, now, zone);
    return result;
}

ICloudSyncStatus markWaiting(ICloudSyncStatus status, const std::set<UUID>& uploaded) {
    // Blocked badges stay as they are, since an upload would not clear their cause.
    for (auto& [id, badge] : status.badges) {
        if (badge == SyncBadge::synced && uploaded.contains(id)) badge = SyncBadge::pending;
    }
    return {SyncState::WaitingUpload{}, std::move(status.badges), ICloudSyncText::waiting()};
}

} // namespace nimbrel::SyncMerger
