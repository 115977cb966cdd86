/*
 * Builds, sends and parses routing netlink messages. `dump`, `ask` and `change` all go through
 * `send` and `receive`, where `receive` splits one datagram into messages that own their bytes and
 * an empty result means that nothing is waiting. Each conversation records its port in a list
 * shared by the whole process and guarded by a lock, which `isOwnPort` searches. Kernel refusals
 * become exceptions in `dump` and `ask`, but per-change errno values in `change`.
 */
#include "Platform/Linux/Netlink.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <system_error>

#include "Base/LockedBox.h"

namespace nimbrel {
namespace {

/// The kernel answers only the changes that it refuses; this many refusals fit into a socket's receive buffer.
constexpr std::size_t changesPerDatagram = 64;
constexpr std::size_t largestDatagram = 32768;
constexpr int dumpAttempts = 10;

[[noreturn]] void fail(int code) {
    throw std::system_error(code, std::generic_category(), "netlink");
}

/// The errno value that a refusal, or the end of a listing, carries; else 0.
int errorIn(const NetlinkMessage& message) {
    // Both types carry a negated errno value right after the header: a refusal with -17 gives 17,
    // and a clean end of a listing gives 0.
    auto type = message.header().nlmsg_type;
    return type == NLMSG_ERROR || type == NLMSG_DONE ? -message.family<int>() : 0;
}

/// Every change of ours goes over a conversation of its own, which ends at once.
constexpr std::size_t rememberedPorts = 1024;

LockedBox<std::deque<std::uint32_t>>& ownPorts() {
    static LockedBox<std::deque<std::uint32_t>> ports;
    return ports;
}

} // namespace

// `stored` is exactly as long as `nlmsg_len` says, here and after each `put` on a message built
// this way. `change` relies on that when it lays messages end to end.
NetlinkMessage::NetlinkMessage(std::uint16_t type, std::uint16_t flags, const void* family, std::size_t size)
    : stored(NLMSG_SPACE(size)) {
    nlmsghdr* start = mnl_nlmsg_put_header(stored.data());
    start->nlmsg_type = type;
    start->nlmsg_flags = NLM_F_REQUEST | flags;
    std::memcpy(mnl_nlmsg_put_extra_header(start, size), family, size);
}

void NetlinkMessage::put(std::uint16_t type, std::uint32_t value) {
    // Grow first, then call `header()`: resizing may move the bytes, and libmnl writes the
    // attribute at the message's end without checking for room.
    stored.resize(stored.size() + RTA_SPACE(sizeof value));
    mnl_attr_put_u32(&header(), type, value);
}

void NetlinkMessage::putByte(std::uint16_t type, std::uint8_t value) {
    // One byte takes up 8: a header of 4, the value and 3 of padding.
    stored.resize(stored.size() + RTA_SPACE(sizeof value));
    mnl_attr_put_u8(&header(), type, value);
}

void NetlinkMessage::put(std::uint16_t type, IPv4Address address) {
    put(type, htonl(address.value));
}

ByteView NetlinkAttributes::payload(std::uint16_t type) const {
    for (ByteView rest = bytes; !rest.empty();) {
        const auto* attribute = reinterpret_cast<const nlattr*>(rest.data());
        if (!mnl_attr_ok(attribute, static_cast<int>(rest.size()))) break;
        if (mnl_attr_get_type(attribute) == type) return rest.first(attribute->nla_len).subspan(NLA_HDRLEN);
        // The last attribute may come without its padding: with `nla_len` 5 and 5 bytes left, the
        // aligned step of 8 would run past the end.
        rest = rest.subspan(std::min<std::size_t>(rest.size(), NLA_ALIGN(attribute->nla_len)));
    }
    return {};
}

std::optional<std::uint32_t> NetlinkAttributes::number(std::uint16_t type) const {
    ByteView value = payload(type);
    // An absent attribute and one of the wrong size both give nothing.
    if (value.size() != sizeof(std::uint32_t)) return std::nullopt;
    return *reinterpret_cast<const std::uint32_t*>(value.data());
}

std::optional<IPv4Address> NetlinkAttributes::address(std::uint16_t type) const {
    auto bits = number(type);
    return bits ? std::optional(IPv4Address(ntohl(*bits))) : std::nullopt;
}

std::string NetlinkAttributes::text(std::uint16_t type) const {
    std::string_view value = asText(payload(type));
    return std::string(value.substr(0, value.find('\0')));
}

Netlink::Netlink(unsigned groups) : socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC), mnl_socket_close) {
    if (!socket || mnl_socket_bind(socket.get(), groups, MNL_SOCKET_AUTOPID) < 0) fail(errno);
    // The kernel picks the port at bind, so it is known only now. It is recorded before anything
    // can be sent, so no notice of our own change can precede it.
    ownPorts().withLock([&](auto& ports) {
        ports.push_back(mnl_socket_get_portid(socket.get()));
        if (ports.size() > rememberedPorts) ports.pop_front();
    });
}

bool Netlink::isOwnPort(std::uint32_t port) {
    return ownPorts().withLock([&](const auto& ports) { return std::ranges::find(ports, port) != ports.end(); });
}

int Netlink::descriptor() const {
    return mnl_socket_get_fd(socket.get());
}

std::vector<NetlinkMessage> Netlink::dump(NetlinkMessage request, const Test& isBeyond) {
    request.header().nlmsg_flags |= NLM_F_DUMP;
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        // Every attempt opens a new socket, because the rest of an interrupted listing may still
        // be waiting in the old one.
        Netlink netlink;
        netlink.send(request.bytes());
        if (auto listed = netlink.collect(isBeyond)) return std::move(*listed);
    }
    fail(EBUSY);
}

std::optional<std::vector<NetlinkMessage>> Netlink::collect(const Test& isBeyond) {
    std::vector<NetlinkMessage> listed;
    for (auto messages = receive(); !messages.empty(); messages = receive()) {
        for (NetlinkMessage& message : messages) {
            // The error check precedes the `NLMSG_DONE` check, since the end of a listing can
            // itself report a failure. Running dry before that end throws `ENODATA`, so a partial
            // list is not taken for a whole one.
            if (int error = errorIn(message)) fail(error);
            if (message.header().nlmsg_flags & NLM_F_DUMP_INTR) return std::nullopt;
            if (message.header().nlmsg_type == NLMSG_DONE || (isBeyond && isBeyond(message))) return listed;
            listed.push_back(std::move(message));
        }
    }
    fail(ENODATA);
}

NetlinkMessage Netlink::ask(const NetlinkMessage& question) {
    send(question.bytes());
    auto answers = receive();
    if (int error = answers.empty() ? ENODATA : errorIn(answers.front())) fail(error);
    return std::move(answers.front());
}

std::vector<int> Netlink::change(std::span<const NetlinkMessage> changes) {
    std::vector<int> errors(changes.size());
    for (std::size_t next = 0; next < changes.size();) {
        Bytes datagram;
        for (std::size_t end = std::min(changes.size(), next + changesPerDatagram); next < end; ++next) {
            std::size_t start = datagram.size();
            datagram.insert(datagram.end(), changes[next].bytes().begin(), changes[next].bytes().end());
            // The sequence number is the index into `changes`, and a refusal repeats it. Of 150
            // changes, sent as 64, 64 and 22, number 70 travels in the second datagram and its
            // refusal lands in `errors[70]`.
            reinterpret_cast<nlmsghdr*>(&datagram[start])->nlmsg_seq = static_cast<std::uint32_t>(next);
        }
        send(datagram);
        // Refusals are read before the next datagram goes out, so they can't pile up beyond one
        // batch. A change that draws none keeps its 0.
        for (auto refusals = receive(); !refusals.empty(); refusals = receive()) {
            for (const auto& refusal : refusals) errors.at(refusal.header().nlmsg_seq) = errorIn(refusal);
        }
    }
    return errors;
}

void Netlink::send(ByteView bytes) {
    if (mnl_socket_sendto(socket.get(), bytes.data(), bytes.size()) < 0) fail(errno);
}

// The kernel does its work inside our own send and receive calls, so there is never anything to wait for.
std::vector<NetlinkMessage> Netlink::receive() {
    alignas(nlmsghdr) std::array<std::uint8_t, largestDatagram> buffer;
    // `MSG_TRUNC` makes `recv` report the datagram's full size, so one that didn't fit is an error
    // instead of a list cut short.
    auto size = static_cast<int>(::recv(descriptor(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC));
    if (size < 0 && errno != EAGAIN) fail(errno);
    if (size > static_cast<int>(buffer.size())) fail(EMSGSIZE);

    std::vector<NetlinkMessage> messages;
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
    for (; size > 0 && mnl_nlmsg_ok(header, size); header = mnl_nlmsg_next(header, &size)) {
        const auto* start = reinterpret_cast<const std::uint8_t*>(header);
        messages.emplace_back(Bytes(start, start + header->nlmsg_len));
    }
    return messages;
}

} // namespace nimbrel
