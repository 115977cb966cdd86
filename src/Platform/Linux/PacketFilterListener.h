#pragma once

#include "Base/FileDescriptor.h"

namespace nimbrel {

/// Changes of the packet filter (`nft flush ruleset`, a firewall's reload), which may take the NAT of the shared
/// networks and the fence's table along. Nothing is told where the kernel has no nftables.
class PacketFilterListener {
public:
    PacketFilterListener();

    /// Negative, which `poll` passes over, where there is no subscription.
    int descriptor() const { return socket ? socket.get() : -1; }

    struct Drained {
        /// Anything at all, the NAT's own changes too: the engine finds its NAT whole then.
        bool changed = false;
        /// A change that no load of the fence made, or notices that were lost.
        bool byAnother = false;
    };

    Drained drain() const;

private:
    FileDescriptor socket;
};

} // namespace nimbrel
