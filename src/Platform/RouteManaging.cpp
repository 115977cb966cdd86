/*
 * Default replacement made of `remove` and then `add`, whose result alone is returned.
 */
#include "Platform/RouteManaging.h"

namespace nimbrel {

RouteOperationResult RouteManaging::replace(const RouteSpec& spec, const std::vector<KernelRoute>& displacing) {
    // Clears an earlier copy of the same route, which `add` could otherwise report as `exists`.
    if (displacing.empty()) remove(spec);
    for (const KernelRoute& occupant : displacing) remove({spec.destination, occupant.routeTarget()});
    return add(spec);
}

} // namespace nimbrel
