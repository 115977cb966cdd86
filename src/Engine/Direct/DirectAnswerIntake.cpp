/*
 * Plans and adds the direct routes of one DNS answer on the calling thread, then queues the answer
 * with the routes that were new. open and close switch this on and off by setting the path that
 * accept reads.
 */
#include "Engine/Direct/DirectAnswerIntake.h"

#include "Engine/Routing/RoutePlanner.h"

namespace nimbrel {

void DirectAnswerIntake::open(DirectFastPath path) {
    fastPath.set(std::make_shared<const DirectFastPath>(std::move(path)));
}

void DirectAnswerIntake::close() {
    fastPath.set(nullptr);
    // Got only when no accept holds the shared lock; one that starts later finds no path.
    std::lock_guard allRouted(routing);
}

void DirectAnswerIntake::accept(const DNSDirectAnswer& answer) {
    std::shared_lock guard(routing);
    auto path = fastPath.value();
    if (!path) return;

    // Such an exit has nothing but direct routes to plan, and nothing else may be added from here.
    ExitRouteInput exit{
        .id = path->exitID, .directResolved = answer.addresses, .internalNetworks = path->internalNetworks};
    PendingDirectAnswer routed{answer};
    std::vector<RouteSpec> direct;
    for (const PlannedRoute& route : RoutePlanner::plan(path->physical, {}, exit).routes) {
        if (route.purpose == RoutePurpose::direct()) direct.push_back(route.spec);
    }
    if (fence && !direct.empty()) {
        std::vector<IPv4Network> hosts;
        for (const RouteSpec& spec : direct) hosts.push_back(spec.destination);
        fence->letThrough(hosts);
    }
    for (const RouteSpec& spec : direct) {
        if (routes->add(spec).succeeded()) routed.added.push_back(spec);
    }
    // Three answers before the queue is taken cause one announcement, not three.
    bool isFirst = pending.withLock([&](auto& answers) {
        answers.push_back(std::move(routed));
        return answers.size() == 1;
    });
    if (isFirst) announce();
}

} // namespace nimbrel
