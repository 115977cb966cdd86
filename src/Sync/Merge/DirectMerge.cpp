#include "Sync/Merge/DirectMerge.h"

namespace nimbrel {
namespace {

SyncDirectRecord localRecord(const NimbrelConfiguration& configuration) {
    DirectList lines = ConfigurationValidator::normalized(configuration.directList);
    return SyncDirectRecord::make(0, Date::distantPast(), "", lines, configuration.direct);
}

/// A joining device yields to the document, but not to the empty record with which the first device began: nobody
/// chose that one, and it would erase the whole list.
bool fillsUntouchedRecord(const SyncDirectRecord& local, const SyncDirectRecord* cloud) {
    return cloud && cloud->revision <= 1 && cloud->isEmpty() && !local.isEmpty();
}

/// Gives the conflict when the record does not fit this configuration.
std::optional<std::string> takeOver(const SyncDirectRecord& cloud, NimbrelConfiguration& configuration) {
    DirectList lines = cloud.list();
    if (auto conflict = conflictText(ConfigurationValidator::validate(lines, configuration))) return conflict;
    configuration.directList = std::move(lines);
    cloud.apply(configuration.direct);
    return std::nullopt;
}

} // namespace

MergeOutcome<SyncDirectRecord> mergeDirect(MergeState& state, const SyncDirectRecord* cloud) {
    std::optional<SyncStamp>& stored = state.configuration.iCloud.directStamp;
    SyncDirectRecord local = localRecord(state.configuration);
    auto remote = cloud ? std::optional(stampOf(*cloud)) : std::nullopt;
    SyncStamp own = !stored && fillsUntouchedRecord(local, cloud)
                        ? state.author.renewed(local.fingerprint(), stored, remote)
                        : state.author.stamp(local.fingerprint(), stored, remote);

    if (!cloud || compare(own, *remote) == StampOrder::localWins) {
        stored = own;
        return {.record = stamped(local, own), .changed = true};
    }
    if (remote->fingerprint != own.fingerprint) {
        if (auto conflict = takeOver(*cloud, state.configuration)) return {.record = *cloud, .conflict = conflict};
    }
    stored = remote;
    return {*cloud};
}

} // namespace nimbrel
