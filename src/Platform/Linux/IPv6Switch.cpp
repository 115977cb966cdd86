#include "Platform/Linux/IPv6Switch.h"

#include <fcntl.h>
#include <sys/socket.h>

#include "Base/Collections.h"
#include "Base/FileDescriptor.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/UndoFile.h"

namespace nimbrel {
namespace {

struct Dropped {
    std::uint32_t link = 0;
    /// In hex, the kernel's own descriptions of the addresses and routes: sent back to it, they make them again.
    std::vector<std::string> messages;
};
BOOST_DESCRIBE_STRUCT(Dropped, (), (link, messages))

[[noreturn]] void fail(int code, const std::string& subject) {
    throw std::system_error(code, std::generic_category(), subject);
}

/// Going by the kernel's list keeps a name from the ledger out of any path unless it is an interface's.
KernelNetwork::Link existing(const std::string& interface) {
    auto link = KernelNetwork::link(interface);
    if (!link) fail(ENODEV, interface);
    return *link;
}

std::string switchPath(const KernelNetwork::Link& link) {
    return "/proc/sys/net/ipv6/conf/" + link.name + "/disable_ipv6";
}

enum class IPv6 { off, on };

void setIPv6(const KernelNetwork::Link& link, IPv6 state) {
    FileDescriptor file(::open(switchPath(link).c_str(), O_WRONLY | O_CLOEXEC));
    // The kernel's switch says whether IPv6 is disabled.
    if (!file || !DescriptorIO::writeAll(file.get(), state == IPv6::off ? "1" : "0")) fail(errno, switchPath(link));
}

/// What the kernel and the router bring back by themselves is left out.
std::vector<std::string> staticConfiguration(std::uint32_t link) {
    auto kept = filtered(Netlink::dump({RTM_GETADDR, 0, ifaddrmsg{.ifa_family = AF_INET6}}), [&](const auto& address) {
        const auto& header = address.template family<ifaddrmsg>();
        return header.ifa_index == link && (header.ifa_flags & IFA_F_PERMANENT) != 0;
    });
    // The kernel lists the newest first, and prefers it as a source.
    std::ranges::reverse(kept);
    for (auto& route : Netlink::dump({RTM_GETROUTE, 0, rtmsg{.rtm_family = AF_INET6}})) {
        auto& header = route.family<rtmsg>();
        bool isStatic = header.rtm_protocol != RTPROT_KERNEL && header.rtm_protocol != RTPROT_RA &&
                        (header.rtm_flags & RTM_F_CLONED) == 0;
        header.rtm_flags &= RTNH_F_ONLINK;
        if (isStatic && KernelNetwork::route(route).link == link) kept.push_back(std::move(route));
    }
    return mapped(kept, [](const NetlinkMessage& message) { return hexEncoded(message.bytes()); });
}

/// The record is read by whoever undoes, the last resort with every right among them: only an IPv6 address or route
/// of this link goes back to the kernel, whole.
bool isThisLinksOwn(const NetlinkMessage& message, std::uint32_t link) {
    const nlmsghdr& header = message.header();
    std::size_t size = message.bytes().size();
    if (header.nlmsg_len != size) return false;
    if (header.nlmsg_type == RTM_NEWADDR && size >= NLMSG_SPACE(sizeof(ifaddrmsg))) {
        const auto& address = message.family<ifaddrmsg>();
        return address.ifa_family == AF_INET6 && address.ifa_index == link;
    }
    if (header.nlmsg_type == RTM_NEWROUTE && size >= NLMSG_SPACE(sizeof(rtmsg))) {
        return message.family<rtmsg>().rtm_family == AF_INET6 && KernelNetwork::route(message).link == link;
    }
    return false;
}

void recreate(const Dropped& dropped, const KernelNetwork::Link& link) {
    std::vector<NetlinkMessage> messages;
    for (const std::string& hex : dropped.messages) {
        auto bytes = hexDecoded(hex);
        if (!bytes || bytes->size() < sizeof(nlmsghdr)) continue;
        NetlinkMessage message(std::move(*bytes));
        if (!isThisLinksOwn(message, link.index)) continue;
        message.header().nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE;
        messages.push_back(std::move(message));
    }
    // Twice, for a route may come before the one that leads to its router.
    Netlink netlink;
    netlink.change(messages);
    for (int error : netlink.change(messages)) {
        // A link that was taken down meanwhile would have lost its routes anyway.
        if (error != 0 && error != EEXIST && link.hasCarrier) fail(error, link.name);
    }
}

} // namespace

bool IPv6Switch::isOn(const std::string& interface) const {
    std::string path = switchPath(existing(interface));
    // A kernel without IPv6 has no such file.
    if (!files->exists(path)) return false;
    auto disabled = files->read(path);
    if (!disabled) fail(EIO, path);
    return disabled->starts_with('0');
}

void IPv6Switch::turnOff(const std::string& interface) {
    KernelNetwork::Link link = existing(interface);
    UndoFile<Dropped> undo{*files, undoPath(interface)};
    // After somebody else has switched it on again, the addresses of the first time are still to be restored.
    Dropped dropped = undo.load().value_or(Dropped());
    if (dropped.link != link.index) dropped = {.link = link.index};
    append(dropped.messages, staticConfiguration(link.index));
    dropped.messages = uniqued(dropped.messages);
    undo.save(dropped);
    setIPv6(link, IPv6::off);
}

void IPv6Switch::turnOn(const std::string& interface) {
    KernelNetwork::Link link = existing(interface);
    setIPv6(link, IPv6::on);
    auto dropped = UndoFile<Dropped>{*files, undoPath(interface)}.load();
    if (dropped && dropped->link == link.index) recreate(*dropped, link);
    files->remove(undoPath(interface));
}

} // namespace nimbrel
