#pragma once

#include "Models/NimbrelConfiguration.h"

namespace nimbrel {

namespace DirectListComposer {

/// The flat list with the entries of the enabled sets, less what is unusable, repeated, covered by a wider network
/// or claimed by an internal profile. Without such entries it is the flat list untouched.
DirectList compose(const NimbrelConfiguration& configuration);
/// Whether the network may be sent around the exit at all.
bool usable(IPv4Network network);

} // namespace DirectListComposer

/// The configuration as the helper gets it: the composed list and no sets.
NimbrelConfiguration engineView(NimbrelConfiguration configuration);
/// The switched-on sets of the cached catalog, in its order.
std::vector<CatalogSet> activeCatalogSets(const NimbrelConfiguration& configuration);

inline DirectList effectiveDirectList(const NimbrelConfiguration& configuration) {
    return DirectListComposer::compose(configuration);
}

} // namespace nimbrel
