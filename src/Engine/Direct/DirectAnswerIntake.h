#pragma once

#include <shared_mutex>

#include "Base/LockedBox.h"
#include "Base/Queue.h"
#include "Base/UUID.h"
#include "Platform/DNSForwarding.h"
#include "Platform/FenceKeeping.h"
#include "Platform/PhysicalNetwork.h"
#include "Platform/RouteManaging.h"

namespace nimbrel {

/// What a DNS thread needs to route an answer without asking the engine.
struct DirectFastPath {
    UUID exitID;
    PhysicalNetwork physical;
    std::vector<IPv4Network> internalNetworks;
};

struct PendingDirectAnswer {
    DNSDirectAnswer answer;
    /// The routes that were new. They are in no ledger until the reconciler adopts them.
    std::vector<RouteSpec> added;
};

/// Routes the addresses of a direct answer on the forwarder's thread, before the client learns them, so that its very
/// first packet bypasses the exit. All that can wait is queued for the engine. Callable from any thread.
class DirectAnswerIntake {
public:
    /// `onWaiting` is called when the queue has stopped being empty. `fence`, where there is one, lets the new
    /// addresses through its packet filter before their routes go in.
    DirectAnswerIntake(std::shared_ptr<RouteManaging> manager, Job onWaiting,
                       std::shared_ptr<FenceKeeping> fence = nullptr)
        : routes(std::move(manager)), announce(std::move(onWaiting)), fence(std::move(fence)) {}

    void open(DirectFastPath path);
    /// Ignores further answers and waits for those being routed: afterwards the queue knows every added route.
    void close();

    void accept(const DNSDirectAnswer& answer);
    /// Oldest first.
    std::vector<PendingDirectAnswer> takePending() { return pending.take(); }

private:
    const std::shared_ptr<RouteManaging> routes;
    const Job announce;
    const std::shared_ptr<FenceKeeping> fence;
    LockedBox<std::shared_ptr<const DirectFastPath>> fastPath;
    LockedBox<std::vector<PendingDirectAnswer>> pending;
    /// Shared by the answers being routed.
    std::shared_mutex routing;
};

} // namespace nimbrel
