#include "Platform/Linux/LinuxNetworkEvents.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/filter.h>
#include <linux/if_arp.h>
#include <linux/netfilter/nfnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include "Base/Collections.h"
#include "Localization/L10n.h"
#include "Platform/Linux/Fence.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "Platform/Linux/ResolvConf.h"

namespace nimbrel {
namespace {

/// Long enough for a program that writes the file in steps, and short beside the names that would go astray.
constexpr Seconds resolvConfQuiet = 0.05;
/// Long enough for a link that ends with its program to be gone.
constexpr Seconds linkSettle = 0.02;

/// A filter in the kernel spares this thread the notices that it would drop, and the socket an overrun. Where the
/// kernel refuses one, the same test is made here on every notice.
bool attachFilter(int descriptor, std::span<sock_filter> program) {
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::setsockopt(descriptor, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

const rtmsg* routeOf(const nlmsghdr& message) {
    bool isRoute = message.nlmsg_type == RTM_NEWROUTE || message.nlmsg_type == RTM_DELROUTE;
    if (!isRoute || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return nullptr;
    return static_cast<const rtmsg*>(mnl_nlmsg_get_payload(&message));
}

IPv4Network destinationOf(const nlmsghdr& message, const rtmsg& route) {
    auto start = reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_SPACE(sizeof(rtmsg));
    NetlinkAttributes attributes(ByteView(start, message.nlmsg_len - NLMSG_SPACE(sizeof(rtmsg))));
    return IPv4Network::containing(attributes.address(RTA_DST).value_or(IPv4Address()), route.rtm_dst_len);
}

template <class Keep>
void forEachMessage(std::span<const char> received, Keep keep) {
    auto remaining = static_cast<int>(received.size());
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(received.data()); mnl_nlmsg_ok(message, remaining);
         message = mnl_nlmsg_next(message, &remaining)) {
        keep(*message);
    }
}

class KernelEvents {
public:
    KernelEvents() {
        // Tens of thousands of our own routes would overrun the socket, and an overrun has to be taken for a change.
        constexpr std::uint32_t route = NLMSG_HDRLEN;
        auto program = std::to_array<sock_filter>({
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 4), // no route: keep
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, route + offsetof(rtmsg, rtm_dst_len)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3), // no default route: drop
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, route + offsetof(rtmsg, rtm_protocol)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NetlinkRouteManager::protocol, 1, 0), // ours: drop
            BPF_STMT(BPF_RET | BPF_K, UINT32_MAX),
            BPF_STMT(BPF_RET | BPF_K, 0),
        });
        filtered = attachFilter(descriptor(), program);
    }

    int descriptor() const { return netlink.descriptor(); }

    /// Whether anything had happened.
    bool drain() const {
        bool changed = false;
        alignas(nlmsghdr) std::array<char, 16384> buffer;
        while (true) {
            ssize_t size = ::recv(descriptor(), buffer.data(), filtered ? 0 : buffer.size(), MSG_DONTWAIT);
            if (size < 0) return changed || errno == ENOBUFS;
            changed |= filtered;
            forEachMessage(std::span(buffer).first(static_cast<std::size_t>(size)),
                           [&](const nlmsghdr& message) { changed |= isNews(message); });
        }
    }

private:
    /// The kernel's filter, once more.
    static bool isNews(const nlmsghdr& message) {
        const rtmsg* route = routeOf(message);
        if (message.nlmsg_type == RTM_NEWROUTE || message.nlmsg_type == RTM_DELROUTE) {
            return route && route->rtm_dst_len == 0 && route->rtm_protocol != NetlinkRouteManager::protocol;
        }
        return true;
    }

    Netlink netlink{RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE};
    bool filtered = false;
};

/// Another program that deletes a route of ours, puts its own in the place of one, or takes a tunnel's link down: the
/// kernel then drops the link's routes and tells nobody of them. Our own changes are known by the port that asked.
class LostRouteEvents {
public:
    LostRouteEvents() {
        constexpr std::uint32_t payload = NLMSG_HDRLEN;
        constexpr std::uint32_t keep = 19;
        auto to = [](std::uint32_t target, std::uint32_t from) { return static_cast<std::uint8_t>(target - from - 1); };
        constexpr std::uint32_t drop = keep + 1;
        auto program = std::to_array<sock_filter>({
            /* 0 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
            // A rule's protocol is an attribute, which is looked at here.
            /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELRULE), to(keep, 1), 0),
            /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 2),
            /* 3 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, payload + offsetof(rtmsg, rtm_protocol)),
            /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NetlinkRouteManager::protocol, to(keep, 4), to(drop, 4)),
            /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 0, 4),
            /* 6 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_flags)),
            /* 7 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, htons(NLM_F_REPLACE), 0, to(drop, 7)),
            /* 8 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, payload + offsetof(rtmsg, rtm_protocol)),
            /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NetlinkRouteManager::protocol, to(drop, 9), to(keep, 9)),
            // A link that was up and is down now, of the kinds that tunnels are: PPP, and TUN with no hardware.
            /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWLINK), 0, to(drop, 10)),
            /* 11 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, payload + offsetof(ifinfomsg, ifi_flags)),
            /* 12 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, htonl(IFF_UP), to(drop, 12), 0),
            /* 13 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, payload + offsetof(ifinfomsg, ifi_change)),
            /* 14 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, htonl(IFF_UP), 0, to(drop, 14)),
            // A link that has just been made reports every flag as changed.
            /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, UINT32_MAX, to(drop, 15), 0),
            /* 16 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, payload + offsetof(ifinfomsg, ifi_type)),
            /* 17 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(ARPHRD_PPP), to(keep, 17), 0),
            /* 18 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(ARPHRD_NONE), to(keep, 18), to(drop, 18)),
            /* keep */ BPF_STMT(BPF_RET | BPF_K, UINT32_MAX),
            /* drop */ BPF_STMT(BPF_RET | BPF_K, 0),
        });
        static_assert(std::tuple_size_v<decltype(program)> == drop + 1);
        attachFilter(descriptor(), program);
        // A clean-up or a large direct list deletes thousands of our routes at once, each a notice here. An overrun
        // counts as a possible loss, so there must be room for them while this thread is slow to read.
        int room = 16 << 20;
        if (::setsockopt(descriptor(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(descriptor(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }

    int descriptor() const { return netlink.descriptor(); }

    struct Drained {
        RouteLosses routes;
        /// Links that went down: the kernel names nobody who asked for that.
        std::vector<std::uint32_t> downLinks;
        /// Another program deleted a rule of ours, a route of our tables or the hold's route.
        bool fenceLost = false;
    };

    Drained drain() const {
        Drained drained;
        alignas(nlmsghdr) std::array<char, 16384> buffer;
        while (true) {
            ssize_t size = ::recv(descriptor(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (size < 0) {
                drained.routes.overrun |= errno == ENOBUFS;
                return drained;
            }
            forEachMessage(std::span(buffer).first(static_cast<std::size_t>(size)),
                           [&](const nlmsghdr& message) { note(message, drained); });
        }
    }

private:
    /// The kernel's filter, once more, for a kernel that refused it.
    static void note(const nlmsghdr& message, Drained& drained) {
        if (message.nlmsg_type == RTM_NEWLINK) {
            if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
            const auto& link = *static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(&message));
            bool wentDown =
                (link.ifi_flags & IFF_UP) == 0 && (link.ifi_change & IFF_UP) != 0 && link.ifi_change != UINT32_MAX;
            if (wentDown && (link.ifi_type == ARPHRD_PPP || link.ifi_type == ARPHRD_NONE))
                drained.downLinks.push_back(static_cast<std::uint32_t>(link.ifi_index));
            return;
        }
        if (message.nlmsg_type == RTM_DELRULE) {
            drained.fenceLost |= isOurRule(message) && !Netlink::isOwnPort(message.nlmsg_pid);
            return;
        }
        const rtmsg* route = routeOf(message);
        if (!route || route->rtm_family != AF_INET || Netlink::isOwnPort(message.nlmsg_pid)) return;
        bool ours = route->rtm_protocol == NetlinkRouteManager::protocol;
        if (message.nlmsg_type == RTM_DELROUTE && ours) {
            IPv4Network destination = destinationOf(message, *route);
            drained.routes.noteDeleted(destination);
            drained.fenceLost |= route->rtm_table != RT_TABLE_MAIN || Fence::isHoldRoute(destination);
        } else if (message.nlmsg_type == RTM_NEWROUTE && !ours && (message.nlmsg_flags & NLM_F_REPLACE) != 0) {
            drained.routes.noteReplaced(destinationOf(message, *route));
        }
    }

    static bool isOurRule(const nlmsghdr& message) {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) return false;
        auto start = reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_SPACE(sizeof(fib_rule_hdr));
        NetlinkAttributes attributes(ByteView(start, message.nlmsg_len - NLMSG_SPACE(sizeof(fib_rule_hdr))));
        ByteView protocol = attributes.payload(FRA_PROTOCOL);
        return !protocol.empty() && protocol.front() == NetlinkRouteManager::protocol;
    }

    Netlink netlink{RTMGRP_IPV4_ROUTE | RTMGRP_LINK | RTMGRP_IPV4_RULE};
};

/// Another program's change of the packet filter (`nft flush ruleset`, a firewall's reload), which may take the NAT
/// of the shared networks along. Our own changes are told too, for `nft` makes them; the engine finds its NAT whole
/// then. Nothing is told where the kernel has no nftables.
class PacketFilterEvents {
public:
    PacketFilterEvents() : socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER)) {
        sockaddr_nl address{.nl_family = AF_NETLINK};
        int group = NFNLGRP_NFTABLES;
        bool subscribed = socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                          ::setsockopt(socket.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
        if (!subscribed) socket.reset();
    }

    /// Negative, which `poll` passes over, where there is no subscription.
    int descriptor() const { return socket ? socket.get() : -1; }

    /// Whether anything had changed.
    bool drain() const {
        if (!socket) return false;
        bool changed = false;
        std::array<char, 16384> buffer;
        while (true) {
            ssize_t size = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (size < 0) return changed || errno == ENOBUFS;
            changed = true;
        }
    }

private:
    FileDescriptor socket;
};

class DNSFileEvents {
public:
    DNSFileEvents() { watch(); }

    int descriptor() const { return inotify.get(); }

    enum class Change { none, resolved, resolvConf };

    /// What had happened: resolv.conf itself outweighs resolved's own files.
    Change drain() {
        Change changed = Change::none;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (ssize_t size = 0; (size = ::read(descriptor(), buffer.data(), buffer.size())) > 0;) {
            for (const char* next = buffer.data(); next < buffer.data() + size;) {
                const auto& event = *reinterpret_cast<const inotify_event*>(next);
                if (event.wd == file || (event.wd == etc && isResolvConf(event))) {
                    changed = Change::resolvConf;
                } else if (event.wd != etc && changed == Change::none) {
                    changed = Change::resolved;
                }
                next += sizeof event + event.len;
            }
        }
        if (changed != Change::none) watch();
        return changed;
    }

private:
    /// Repeated after every change, for these files are replaced and these directories appear late.
    void watch() {
        constexpr std::uint32_t changes = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVED_TO;
        etc = ::inotify_add_watch(descriptor(), "/etc", changes);
        file = ::inotify_add_watch(descriptor(), ResolvConf::path, changes);
        for (const char* path : {"/run/systemd/resolve", "/run/systemd/resolve/netif"}) {
            ::inotify_add_watch(descriptor(), path, changes);
        }
    }

    static bool isResolvConf(const inotify_event& event) {
        return event.len > 0 && std::string_view(event.name) == "resolv.conf";
    }

    FileDescriptor inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    int etc = -1;
    int file = -1;
};

struct Watched {
    KernelEvents kernel;
    DNSFileEvents files;
    LostRouteEvents lostRoutes;
    PacketFilterEvents packetFilter;
};

/// A link that goes down with its program is gone a moment later, and its program's end is heard apart; one that
/// another program took down is still there.
bool anyIsStill(const std::vector<std::uint32_t>& indexes) {
    return std::ranges::any_of(KernelNetwork::links(), [&](const KernelNetwork::Link& link) {
        return std::ranges::find(indexes, link.index) != indexes.end();
    });
}

int soonest(const std::optional<Deadline>& first, const std::optional<Deadline>& second) {
    if (!first || !second)
        return first ? first->remainingMilliseconds() : second ? second->remainingMilliseconds() : -1;
    return std::min(first->remainingMilliseconds(), second->remainingMilliseconds());
}

void report(Watched& events, int stopSignal, Seconds quiet, const Job& onChange,
            const PowerNetworkEvents::LossReport& onLostRoutes, FenceKeeping* fence) {
    const KernelEvents& kernel = events.kernel;
    DNSFileEvents& files = events.files;
    std::optional<Deadline> endOfBurst;
    std::optional<Deadline> linksSettled;
    std::vector<std::uint32_t> downLinks;
    while (true) {
        auto watched = std::to_array<pollfd>({{stopSignal, POLLIN},
                                              {kernel.descriptor(), POLLIN},
                                              {files.descriptor(), POLLIN},
                                              {events.lostRoutes.descriptor(), POLLIN},
                                              {events.packetFilter.descriptor(), POLLIN}});
        ::poll(watched.data(), watched.size(), soonest(endOfBurst, linksSettled));
        if (watched.front().revents != 0) return;
        // Traffic takes another path meanwhile: this waits for no end of a burst.
        auto [losses, newlyDown, fenceLost] = events.lostRoutes.drain();
        // Here, not on the engine's queue: what the fence refuses meanwhile goes nowhere, and what it lets through
        // goes straight out.
        if (fence && (fenceLost || losses.overrun)) losses.fence = fence->makeWhole();
        losses.packetFilterChanged = events.packetFilter.drain();
        if (!newlyDown.empty()) {
            append(downLinks, newlyDown);
            if (!linksSettled) linksSettled.emplace(linkSettle);
        }
        if (linksSettled && linksSettled->expired()) {
            linksSettled.reset();
            losses.linkDown = anyIsStill(std::exchange(downLinks, {}));
        }
        if (!losses.empty() && onLostRoutes) onLostRoutes(std::move(losses));
        if (kernel.drain()) endOfBurst.emplace(quiet);
        switch (files.drain()) {
            case DNSFileEvents::Change::none: break;
            case DNSFileEvents::Change::resolved: endOfBurst.emplace(quiet); break;
            // Another program's file may send every name past resolved: one write is enough to act on.
            case DNSFileEvents::Change::resolvConf:
                if (!endOfBurst || endOfBurst->remaining() > resolvConfQuiet) endOfBurst.emplace(resolvConfQuiet);
                break;
        }
        if (endOfBurst && endOfBurst->expired()) {
            endOfBurst.reset();
            onChange();
        }
    }
}

} // namespace

void LinuxNetworkEvents::start(Job /*onWake*/, Job onNetworkChange) try {
    stop();
    stopSignal.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stopSignal) return;
    watcher = std::thread([this, events = std::make_unique<Watched>(), onNetworkChange] {
        report(*events, stopSignal.get(), quiet, onNetworkChange, onLostRoutes, fence.get());
    });
} catch (const std::system_error&) {
    stopSignal.reset();
}

std::string LinuxNetworkEvents::wakeMessage() const {
    return tr("Компьютер проснулся");
}

void LinuxNetworkEvents::stop() {
    if (!watcher.joinable()) return;
    ::eventfd_write(stopSignal.get(), 1);
    watcher.join();
}

} // namespace nimbrel
