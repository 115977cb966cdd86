#pragma once

#include <unordered_map>

#include "Net/DomainName.h"

namespace nimbrel {

/// Finds the zone of a name in a time that does not depend on the number of zones.
class ZoneIndex {
public:
    explicit ZoneIndex(std::vector<DomainName> list);
    ZoneIndex(const ZoneIndex&) = delete;
    ZoneIndex& operator=(const ZoneIndex&) = delete;

    /// The first listed zone that is the normalized name or one of its parents, even when a later one is longer.
    /// Nothing for a name that is no valid domain name.
    std::optional<DomainName> zoneCovering(std::string_view name) const;

private:
    std::vector<DomainName> zones;
    /// The keys point into `zones`.
    std::unordered_map<std::string_view, std::size_t> positions;
};

} // namespace nimbrel
