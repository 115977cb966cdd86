#pragma once

#include <algorithm>
#include <span>
#include <utility>

#include "Engine/Routing/RoutePurpose.h"
#include "Platform/RouteSpec.h"

namespace nimbrel {

/// The routes that a reconciler installed or adopted, each with its purpose, in order of route (and so of
/// destination). Valid until the reconciler's next change.
class InstalledRoutes {
public:
    using Entry = std::pair<RouteSpec, RoutePurpose>;

    explicit InstalledRoutes(std::span<const Entry> sortedEntries) : entries(sortedEntries) {}

    bool contains(const RouteSpec& spec) const { return std::ranges::binary_search(entries, spec, {}, &Entry::first); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

private:
    std::span<const Entry> entries;
};

} // namespace nimbrel
