#include "Platform/Linux/LinuxNetworkEvents.h"

#include <poll.h>
#include <sys/eventfd.h>

#include "Base/Collections.h"
#include "Localization/L10n.h"
#include "Platform/Linux/DNSFileListener.h"
#include "Platform/Linux/KernelChangeListener.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/LostRouteListener.h"
#include "Platform/Linux/PacketFilterListener.h"

namespace nimbrel {
namespace {

/// Long enough for a program that writes the file in steps, and short beside the names that would go astray.
constexpr Seconds resolvConfQuiet = 0.05;
/// Long enough for a link that ends with its program to be gone.
constexpr Seconds linkSettle = 0.02;

struct Watched {
    KernelChangeListener kernel;
    DNSFileListener files;
    LostRouteListener lostRoutes;
    PacketFilterListener packetFilter;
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
    const KernelChangeListener& kernel = events.kernel;
    DNSFileListener& files = events.files;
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
        if (fence && (fenceLost || losses.overrun)) losses.fence = fence->restoreAndPrune();
        // The packet filter's layer is put back apart, for only another program's change of the filter can take it.
        auto [filterChanged, filterChangedByAnother] = events.packetFilter.drain();
        if (fence && filterChangedByAnother) losses.fence.merge(fence->restorePacketFilter());
        losses.packetFilterChanged = filterChanged;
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
            case DNSFileListener::Change::none: break;
            case DNSFileListener::Change::resolved: endOfBurst.emplace(quiet); break;
            // Another program's file may send every name past resolved: one write is enough to act on.
            case DNSFileListener::Change::resolvConf:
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
