#pragma once

#include "Platform/Linux/Netlink.h"

namespace nimbrel {

/// Changes of links, addresses and default routes that are not ours: what makes the engine look at the network again.
class KernelChangeListener {
public:
    KernelChangeListener();

    int descriptor() const { return netlink.descriptor(); }

    /// Whether anything had happened.
    bool drain() const;

private:
    Netlink netlink{RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE};
    bool filtered = false;
};

} // namespace nimbrel
