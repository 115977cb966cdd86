#pragma once

#include <linux/capability.h>

#include "Platform/ChildProcessRights.h"

namespace nimbrel {

/// What the helper holds, in every set. Not CAP_SYS_ADMIN, which only its launcher holds, nor CAP_SYS_PTRACE: a
/// client's program is read with the client's own rights.
constexpr Capabilities helpersRights() {
    constexpr int kept[] = {
        CAP_NET_ADMIN,        // routes, rules, links, TUN devices, packet filters, the NAT
        CAP_NET_RAW,          // the pings bound to a link
        CAP_NET_BIND_SERVICE, // the relay on port 53
        CAP_CHOWN,
        CAP_FOWNER,
        CAP_DAC_OVERRIDE, // the repair of its files' owners and modes
        CAP_SETUID,
        CAP_SETGID,   // a client's rights, to read its program and its bundle
        CAP_SETPCAP,  // its programs' rights narrowed to theirs
        CAP_SYS_NICE, // the accepting threads ahead of clients' own
        CAP_KILL,     // wireguard-go's stop: it runs as a user of its own
    };
    Capabilities rights = 0;
    for (int capability : kept) rights |= capabilityBit(capability);
    return rights;
}

} // namespace nimbrel
