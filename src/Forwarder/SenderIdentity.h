#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace nimbrel {

/// Who sent a query, as far as the forwarder can tell: a user of this machine, or another machine.
using Sender = std::uint64_t;

/// A sender on loopback is the user that owns the sending socket, for every local user sends from the same address;
/// where that cannot be found, it is its address, as any other sender is. Costs a system call on loopback.
Sender senderOf(int protocol, const sockaddr_in& local, const sockaddr_in& remote);

} // namespace nimbrel
