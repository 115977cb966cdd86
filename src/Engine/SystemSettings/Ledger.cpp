/*
 * Converts the ledger to and from JSON and tells whether a service is missing from a listing.
 */
#include "Engine/SystemSettings/Ledger.h"

#include "Base/JsonCoding.h"

namespace nimbrel {

Json Ledger::toJson() const {
    return encodeFields(*this);
}

Ledger Ledger::fromJson(const JsonReader& reader) {
    return decodeFields<Ledger>(reader);
}

// An empty listing that was read proves every service gone; a missing one proves nothing, so
// backups survive a failed read.
bool provesGone(const std::optional<std::vector<NetworkServiceInfo>>& listing, const std::string& service) {
    return listing && std::ranges::find(*listing, service, &NetworkServiceInfo::name) == listing->end();
}

} // namespace nimbrel
