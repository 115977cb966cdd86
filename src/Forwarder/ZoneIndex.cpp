/*
 * Indexes the listed zones by their text, then finds a name's zone by looking up the name and each
 * of its parents in turn.
 */
#include "Forwarder/ZoneIndex.h"

#include "Base/Collections.h"

namespace nimbrel {

ZoneIndex::ZoneIndex(std::vector<DomainName> list) : zones(std::move(list)) {
    for (std::size_t position = 0; position < zones.size(); ++position) {
        // A zone listed twice keeps its first position.
        positions.try_emplace(zones[position].value(), position);
    }
}

std::optional<DomainName> ZoneIndex::zoneCovering(std::string_view name) const {
    // Most relays have no direct zones, and then the name need not be looked at.
    if (zones.empty()) return std::nullopt;
    std::size_t first = zones.size();
    for (std::string_view rest = name;;) {
        // With example.com listed before a.example.com, x.a.example.com meets position 1, then 0,
        // and 0 wins.
        if (const std::size_t* position = valueAt(positions, rest)) first = std::min(first, *position);
        std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (first == zones.size() || !DomainName::isValid(name)) return std::nullopt;
    return zones[first];
}

} // namespace nimbrel
