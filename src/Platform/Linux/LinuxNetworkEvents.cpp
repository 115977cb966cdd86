#include "Platform/Linux/LinuxNetworkEvents.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include "Localization/L10n.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "Platform/Linux/ResolvConf.h"

namespace nimbrel {
namespace {

class KernelEvents {
public:
    KernelEvents() {
        // Filtered in the kernel: tens of thousands of our own routes would overrun the socket, and an overrun has
        // to be taken for a change.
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
        sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
        ::setsockopt(descriptor(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
    }

    int descriptor() const { return netlink.descriptor(); }

    /// Whether anything had happened.
    bool drain() const {
        bool changed = false;
        while (::recv(descriptor(), nullptr, 0, MSG_DONTWAIT) >= 0 || errno == ENOBUFS) changed = true;
        return changed;
    }

private:
    Netlink netlink{RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE};
};

class DNSFileEvents {
public:
    DNSFileEvents() { watch(); }

    int descriptor() const { return inotify.get(); }

    /// Whether anything had happened.
    bool drain() {
        bool changed = false;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (ssize_t size = 0; (size = ::read(descriptor(), buffer.data(), buffer.size())) > 0;) {
            for (const char* next = buffer.data(); next < buffer.data() + size;) {
                const auto& event = *reinterpret_cast<const inotify_event*>(next);
                changed |= event.wd != etc || (event.len > 0 && std::string_view(event.name) == "resolv.conf");
                next += sizeof event + event.len;
            }
        }
        if (changed) watch();
        return changed;
    }

private:
    /// Repeated after every change, for these files are replaced and these directories appear late.
    void watch() {
        constexpr std::uint32_t changes = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVED_TO;
        etc = ::inotify_add_watch(descriptor(), "/etc", changes);
        for (const char* path : {ResolvConf::path, "/run/systemd/resolve", "/run/systemd/resolve/netif"}) {
            ::inotify_add_watch(descriptor(), path, changes);
        }
    }

    FileDescriptor inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    int etc = -1;
};

void report(const KernelEvents& kernel, DNSFileEvents& files, int stopSignal, Seconds quiet, const Job& onChange) {
    std::optional<Deadline> endOfBurst;
    while (true) {
        auto watched =
            std::to_array<pollfd>({{stopSignal, POLLIN}, {kernel.descriptor(), POLLIN}, {files.descriptor(), POLLIN}});
        ::poll(watched.data(), watched.size(), endOfBurst ? endOfBurst->remainingMilliseconds() : -1);
        if (watched.front().revents != 0) return;
        if (kernel.drain()) endOfBurst.emplace(quiet);
        if (files.drain()) endOfBurst.emplace(quiet);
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
    watcher = std::thread([this, kernel = KernelEvents(), files = DNSFileEvents(), onNetworkChange]() mutable {
        report(kernel, files, stopSignal.get(), quiet, onNetworkChange);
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
