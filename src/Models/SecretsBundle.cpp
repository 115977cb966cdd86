/*
 * Looks up secrets by id and converts the two maps to and from JSON. A lookup returns a copy, so
 * changing the result leaves the bundle as it was.
 */
#include "Models/SecretsBundle.h"

#include "Base/Collections.h"
#include "Models/MapByID.h"

namespace nimbrel {

InternalSecrets SecretsBundle::ofProfile(UUID id) const {
    const InternalSecrets* stored = valueAt(internals, id);
    return stored ? *stored : InternalSecrets{};
}

ExitSecrets SecretsBundle::ofExit(UUID id) const {
    const ExitSecrets* stored = valueAt(exits, id);
    return stored ? *stored : ExitSecrets{};
}

Json SecretsBundle::toJson() const {
    return Json::object().set("internals", internals).set("exits", exits);
}

SecretsBundle SecretsBundle::fromJson(const JsonReader& reader) {
    auto passwords = reader.memberIfPresent("internals");
    // Read just when the current name is absent. Writing uses the current name alone, so saving
    // moves older data over.
    if (!passwords) passwords = reader.memberIfPresent("openVPN"); // the name in older files
    return {readMapByID<InternalSecrets>(passwords), readMapByID<ExitSecrets>(reader.memberIfPresent("exits"))};
}

} // namespace nimbrel
