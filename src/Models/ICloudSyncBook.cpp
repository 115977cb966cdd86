#include "Models/ICloudSyncBook.h"

#include "Base/Collections.h"
#include "Models/MapByID.h"

namespace nimbrel {

void ICloudSyncBook::setEnabled(bool on, const std::vector<UUID>& profileIDs, const std::vector<UUID>& exitIDs) {
    enabled = on;
    if (!on || started) return;
    started = true;
    profiles = profileIDs;
    exits = exitIDs;
}

bool ICloudSyncBook::syncsProfile(UUID id) const {
    return contains(profiles, id);
}

bool ICloudSyncBook::syncsExit(UUID id) const {
    return contains(exits, id);
}

Json ICloudSyncBook::toJson() const {
    Json json = Json::object();
    json.set("enabled", enabled).set("started", started).set("lastAgreedAt", lastAgreedAt);
    json.set("profiles", profiles).set("exits", exits);
    json.set("stamps", stamps).set("directStamp", directStamp);
    json.set("conflicts", conflicts).set("directConflict", directConflict);
    if (transport != SyncTransportKind::icloud) json.set("transport", transport);
    if (serverAgreed) json.set("serverAgreed", true);
    return json;
}

ICloudSyncBook ICloudSyncBook::fromJson(const JsonReader& reader) {
    ICloudSyncBook book;
    reader.readIfPresent("enabled", book.enabled);
    reader.readIfPresent("started", book.started);
    reader.readIfPresent("lastAgreedAt", book.lastAgreedAt);
    reader.readIfPresent("profiles", book.profiles);
    reader.readIfPresent("exits", book.exits);
    book.stamps = readMapByID<SyncStamp>(reader.memberIfPresent("stamps"));
    reader.readIfPresent("directStamp", book.directStamp);
    book.conflicts = readMapByID<std::string>(reader.memberIfPresent("conflicts"));
    reader.readIfPresent("directConflict", book.directConflict);
    reader.readIfPresent("serverAgreed", book.serverAgreed);

    // A transport of a later version must not cost the user the whole configuration.
    const Json* transport = reader.json().find("transport");
    if (const std::string* name = transport ? transport->getIf<std::string>() : nullptr) {
        book.transport = fromRawValue<SyncTransportKind>(*name).value_or(SyncTransportKind::icloud);
    }
    return book;
}

} // namespace nimbrel
