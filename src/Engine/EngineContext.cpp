/*
 * Updates the system in a fixed order: routes, then resolvers, then the proxy bypass, which is
 * forced.
 */
#include "Engine/EngineContext.h"

#include "Engine/ProxyBypassUpkeep.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"

namespace nimbrel {

void EngineContext::syncSystem() const {
    routes.reconcile();
    resolvers.applyResolvers();
    proxyBypass.updateProxyBypass(Refresh::now);
}

} // namespace nimbrel
