#pragma once

#include <vector>

#include "Platform/Linux/Netlink.h"
#include "Platform/RouteLosses.h"

namespace nimbrel {

/// Another program that deletes a route of ours, puts its own in the place of one, or takes a tunnel's link down: the
/// kernel then drops the link's routes and tells nobody of them. Our own changes are known by the port that asked.
class LostRouteListener {
public:
    LostRouteListener();

    int descriptor() const { return netlink.descriptor(); }

    struct Drained {
        RouteLosses routes;
        /// Links that went down: the kernel names nobody who asked for that.
        std::vector<std::uint32_t> downLinks;
        /// Another program deleted a rule of ours, a route of our tables or the hold's route.
        bool fenceLost = false;
    };

    Drained drain() const;

private:
    Netlink netlink{RTMGRP_IPV4_ROUTE | RTMGRP_LINK | RTMGRP_IPV4_RULE};
};

} // namespace nimbrel
