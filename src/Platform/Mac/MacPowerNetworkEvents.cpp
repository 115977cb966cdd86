#include "Platform/Mac/MacPowerNetworkEvents.h"

#include "Platform/Debouncer.h"

namespace nimbrel {

NetworkChangeWatcher::NetworkChangeWatcher(SystemConfiguration& system, SerialQueue& queue, Job onChange)
    : store(system.openStore("com.nimbrel.helper.watch")) {
    if (!store) return;
    const std::vector<std::string> patterns{
        "State:/Network/Global/IPv4",       "State:/Network/Service/[^/]+/IPv4",    "State:/Network/Service/[^/]+/DNS",
        "Setup:/Network/Service/[^/]+/DNS", "Setup:/Network/Service/[^/]+/Proxies", "State:/Network/Global/Proxies",
    };
    // Shared, because a notification that is already on the queue may outlive the watcher.
    const auto debouncer = std::make_shared<Debouncer>(queue, 1.0, std::move(onChange));
    store->watch(patterns, queue, [debouncer] { debouncer->trigger(); });
}

} // namespace nimbrel
