/*
 * Converts a snapshot to JSON and back through one description of its fields, and answers
 * questions about its sessions by a linear search.
 */
#include "IPC/EngineSnapshot.h"

#include "Base/Collections.h"
#include "Base/JsonCoding.h"

namespace nimbrel {

// A field added to the struct must be listed here too: reflection sees only what is named, while
// the defaulted comparison covers every field regardless.
BOOST_DESCRIBE_STRUCT(EngineSnapshot, (),
                      (generatedAt, helperVersion, sessions, directDomains, physical, foreignFullTunnel, proxyWarning,
                       missingSecrets, configurationDigest, staleProfiles))

const SessionSnapshot* EngineSnapshot::session(UUID id) const {
    // The result points into `sessions`, so it must not outlive this snapshot or a change to that
    // vector.
    return findIf(sessions, [&](const SessionSnapshot& each) { return each.id == id; });
}

int EngineSnapshot::connectedCount() const {
    return static_cast<int>(std::ranges::count(sessions, ConnectionStatus::connected, &SessionSnapshot::status));
}

Json EngineSnapshot::toJson() const {
    return encodeFields(*this);
}

EngineSnapshot EngineSnapshot::fromJson(const JsonReader& reader) {
    return decodeFields<EngineSnapshot>(reader);
}

} // namespace nimbrel
