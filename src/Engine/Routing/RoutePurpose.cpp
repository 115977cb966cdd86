/*
 * Gives a route's purpose its localized title and its JSON form: an object keyed by the kind's raw
 * value, with the owner beneath it under `_0`. fromJson() looks for the known kinds among the keys
 * and reports a mismatch unless exactly one is there.
 */
#include "Engine/Routing/RoutePurpose.h"

#include "Base/JsonCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {

std::string RoutePurpose::title() const {
    switch (what) {
        case Kind::serverBypass: return tr("обход до сервера");
        case Kind::tunnel: return tr("адрес профиля");
        case Kind::tunnelDNS: return tr("DNS профиля");
        case Kind::tunnelResolved: return tr("адрес домена");
        case Kind::blackhole: return tr("чёрная дыра");
        case Kind::direct: return tr("прямо в интернет");
        case Kind::directDNS: return tr("DNS физической сети");
        case Kind::exitWide: return tr("выход");
        case Kind::exitBlackhole: return tr("чёрная дыра выхода");
        case Kind::standby: return tr("чёрная дыра");
    }
    return {};
}

Json RoutePurpose::toJson() const {
    return Json::object().set(rawValue(what), Json::object().set("_0", profile));
}

RoutePurpose RoutePurpose::fromJson(const JsonReader& reader) {
    std::vector<Kind> named;
    for (Kind each : allCases<Kind>()) {
        if (reader.object().contains(rawValue(each))) named.push_back(each);
    }
    if (named.size() != 1) reader.mismatch("Invalid number of keys found, expected one.");
    Kind found = named.front();
    // Settled before the test below, since a standby may or may not have an owner.
    if (found == Kind::standby) return standby(reader.member(rawValue(found)).optional<UUID>("_0"));
    // Depends on the order of the enum: the kinds up to blackhole must be those that require an
    // owner, so a new kind has to go on the right side of it.
    bool hasOwner = found <= Kind::blackhole;
    return {found, hasOwner ? std::optional(reader.member(rawValue(found)).required<UUID>("_0")) : std::nullopt};
}

} // namespace nimbrel
