#pragma once

#include <linux/rtnetlink.h>

#include <functional>
#include <memory>

#include "Base/Bytes.h"
#include "Net/IPv4Address.h"

struct mnl_socket;

namespace nimbrel {

/// A routing netlink message: the common header, the header of its family (`rtmsg` and the like), attributes.
class NetlinkMessage {
public:
    template <class Family>
    NetlinkMessage(std::uint16_t type, std::uint16_t flags, const Family& family)
        : NetlinkMessage(type, flags, &family, sizeof family) {}
    /// Takes a whole message as the kernel wrote it.
    explicit NetlinkMessage(Bytes whole) : stored(std::move(whole)) {}

    const Bytes& bytes() const { return stored; }
    nlmsghdr& header() { return *reinterpret_cast<nlmsghdr*>(stored.data()); }
    const nlmsghdr& header() const { return *reinterpret_cast<const nlmsghdr*>(stored.data()); }
    template <class Family>
    Family& family() {
        return *reinterpret_cast<Family*>(stored.data() + NLMSG_HDRLEN);
    }
    template <class Family>
    const Family& family() const {
        return *reinterpret_cast<const Family*>(stored.data() + NLMSG_HDRLEN);
    }

    /// What follows the header of the family.
    template <class Family>
    ByteView attributes() const {
        return ByteView(stored).subspan(NLMSG_SPACE(sizeof(Family)));
    }
    void put(std::uint16_t type, std::uint32_t value);
    void put(std::uint16_t type, IPv4Address address);
    void putByte(std::uint16_t type, std::uint8_t value);

private:
    NetlinkMessage(std::uint16_t type, std::uint16_t flags, const void* family, std::size_t size);

    Bytes stored;
};

/// Reads a run of attributes, which has to outlive it.
class NetlinkAttributes {
public:
    explicit NetlinkAttributes(ByteView run) : bytes(run) {}

    /// Empty when there is no such attribute.
    ByteView payload(std::uint16_t type) const;
    std::optional<std::uint32_t> number(std::uint16_t type) const;
    std::optional<IPv4Address> address(std::uint16_t type) const;
    std::string text(std::uint16_t type) const;

private:
    ByteView bytes;
};

/// A conversation with the kernel's routing service. Opening one is cheap, so threads never share one.
/// A failure of the conversation itself throws `std::system_error`.
class Netlink {
public:
    using Test = std::function<bool(const NetlinkMessage&)>;

    /// Subscribes to the `RTMGRP_*` groups given.
    explicit Netlink(unsigned groups = 0);

    int descriptor() const;

    /// Whether a notice that the kernel sent to all was caused by a change of this process: the kernel names in it
    /// the port that asked. The last ports opened are remembered too, for a notice can be read after its cause has
    /// closed.
    static bool isOwnPort(std::uint32_t port);

    /// Everything that an `RTM_GET*` request lists, up to the first message that passes `isBeyond`.
    static std::vector<NetlinkMessage> dump(NetlinkMessage request, const Test& isBeyond = {});

    /// The one answer to a question. A refusal throws too.
    NetlinkMessage ask(const NetlinkMessage& question);
    /// Makes the changes in order and gives an errno value, or 0, for each.
    std::vector<int> change(std::span<const NetlinkMessage> changes);

private:
    void send(ByteView bytes);
    /// The messages of one datagram; none when nothing is waiting.
    std::vector<NetlinkMessage> receive();
    /// Nothing when the kernel's list changed meanwhile.
    std::optional<std::vector<NetlinkMessage>> collect(const Test& isBeyond);

    std::unique_ptr<mnl_socket, int (*)(mnl_socket*)> socket;
};

} // namespace nimbrel
