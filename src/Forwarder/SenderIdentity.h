#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>

namespace nimbrel {

/// Who sent a query, as far as the forwarder can tell: a user of this machine, or another machine.
using Sender = std::uint64_t;

/// The machine's own resolver, which asks on behalf of every user of the machine that it serves. A share of its own
/// would put them all together in one user's place.
constexpr Sender everyUser = ~Sender{0};

/// A sender on loopback is the user that owns the sending socket, for every local user sends from the same address;
/// where that cannot be found, it is its address, as any other sender is. Costs a system call on loopback.
Sender senderOf(int protocol, const sockaddr_in& local, const sockaddr_in& remote);

/// A connection's sender, found out when it is first needed and then kept.
class SenderOnce {
public:
    SenderOnce(int protocol, const sockaddr_in& local, const sockaddr_in& remote)
        : transport(protocol), ours(local), theirs(remote) {}

    Sender operator()() {
        if (!known) known = senderOf(transport, ours, theirs);
        return *known;
    }

private:
    int transport;
    sockaddr_in ours;
    sockaddr_in theirs;
    std::optional<Sender> known;
};

} // namespace nimbrel
