/*
 * Models a computer as a configuration, its secrets, a name and a clock, so that tests can pass
 * one string between several computers in place of a shared file. sync() decodes the string,
 * merges it, keeps the merged configuration and secrets, and overwrites the string only when the
 * merge yields a document. Adding a record also enrols it in the sync book; one upserted straight
 * into the configuration is not enrolled.
 */
#pragma once

#include "Sync/SyncMerger.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {

/// A computer that syncs through the text of a shared file, as the application does.
struct SyncDevice {
    explicit SyncDevice(std::string computer) : name(std::move(computer)) { book().enabled = true; }

    ICloudSyncBook& book() { return configuration.iCloud; }
    // The id must exist here, since the result of the search is dereferenced unchecked.
    InternalProfile& profile(UUID id) { return *std::ranges::find(configuration.profiles, id, &InternalProfile::id); }

    void add(const InternalProfile& record) {
        configuration.upsert(record);
        book().profiles.push_back(record.id);
        secrets.internals[record.id] = {"password of " + name};
    }
    void add(const ExitProfile& record) {
        configuration.upsert(record);
        book().exits.push_back(record.id);
        secrets.exits[record.id] = {sampleKey(0xEE), sampleKey(2)};
    }
    void optOut(UUID id) {
        std::erase(book().profiles, id);
        std::erase(book().exits, id);
    }
    void remove(UUID id) {
        configuration.remove(id);
        optOut(id);
    }

    /// Keeps the outcome but writes nothing.
    SyncMergeResult merge(SyncFileState file, bool replace = false) {
        auto result = SyncMerger::merge({configuration, secrets, std::move(file), name, now, replace}, TimeZone::utc());
        configuration = result.configuration;
        secrets = result.secrets;
        return result;
    }

    /// An empty text is a missing file.
    static SyncFileState read(const std::string& file) {
        if (file.empty()) return SyncState::Missing{};
        return SyncState::Document{SyncDocument::decode(file).value()};
    }

    SyncMergeResult sync(std::string& file, bool replace = false) {
        SyncMergeResult result = merge(read(file), replace);
        if (result.document) file = result.document->encoded();
        return result;
    }

    std::string name;
    // The fraction of 0.7 s lets an expected stamp of exactly noon show that times are cut to the
    // whole second.
    Date now{1768478400.7};
    NimbrelConfiguration configuration;
    SecretsBundle secrets;
};

} // namespace nimbrel::test
