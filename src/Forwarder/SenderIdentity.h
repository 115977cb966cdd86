#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>

namespace nimbrel {

/// Who sent a query, as far as the forwarder can tell: a user of this machine, a shared network, or another machine.
using Sender = std::uint64_t;

/// Whether a sender is of this machine, or a guest of a network that it shares.
enum class SenderOrigin { machine, guest };

/// A local socket that was gone before anyone could ask whose it was. Such senders are one: a new one each time
/// would let whoever closes its sockets at once be as many senders as it likes.
constexpr Sender vanishedSocket = Sender{3} << 32;

/// What arrives on loopback belongs to the user that owns the sending socket, whatever address it was bound to, for
/// only this machine can send there; finding it costs a system call. A guest is its shared network, whose listener
/// is at `local`: one guest with many addresses is still one. Anyone else is its address.
Sender senderOf(int protocol, const sockaddr_in& local, const sockaddr_in& remote, SenderOrigin origin);

/// A connection's sender, found out when it is first needed and then kept.
class SenderOnce {
public:
    SenderOnce(int protocol, const sockaddr_in& local, const sockaddr_in& remote, SenderOrigin from)
        : transport(protocol), ours(local), theirs(remote), origin(from) {}

    Sender operator()() {
        if (!known) known = senderOf(transport, ours, theirs, origin);
        return *known;
    }

private:
    int transport;
    sockaddr_in ours;
    sockaddr_in theirs;
    SenderOrigin origin;
    std::optional<Sender> known;
};

} // namespace nimbrel
