#include "Engine/Watchdog/Detours.h"

#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/FenceKeeping.h"

namespace nimbrel {
namespace {

/// An address of the internet at large, which the exit carries unless the direct list claims it.
const std::array exitProbes{IPv4Address(1, 1, 1, 1), IPv4Address(9, 9, 9, 9)};

IPv4Address insideOf(IPv4Network network) {
    return network.isHost() ? network.address() : IPv4Address(network.address().value + 1);
}

/// Whether the state changed, for the snapshot.
bool follow(EngineContext& engine, Session& session, const std::optional<std::string>& link,
            std::optional<std::string> found) {
    if (found == session.detour) return false;
    std::string through = link.value_or("-");
    if (found) {
        engine.watchdogLog.record(session.id, LogVerdict::failed, tr("Маршруты"),
                                  tr("правило другой программы «%@» уводит трафик мимо %@", *found, through),
                                  tr("фильтр пакетов отклоняет этот трафик"));
    } else {
        engine.watchdogLog.record(session.id, LogVerdict::ok, tr("Маршруты"), tr("трафик снова идёт через %@", through),
                                  tr("ничего"));
    }
    session.detour = std::move(found);
    return true;
}

std::optional<std::string> firstDetour(FenceKeeping& fence, std::span<const IPv4Address> destinations,
                                       const std::optional<std::string>& link) {
    for (IPv4Address destination : destinations) {
        if (auto rule = fence.detour(destination, link)) return rule;
    }
    return std::nullopt;
}

} // namespace

void watchDetours(EngineContext& engine) {
    FenceKeeping* fence = engine.environment.fence.get();
    if (!fence) return;
    bool changed = false;
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        // A session that is down has its own record; a rule that stands when it is back is named again.
        if (session->status != ConnectionStatus::connected || !session->routesActive) {
            session->detour.reset();
            continue;
        }
        auto networks = session->profile.networks();
        if (networks.empty()) continue;
        const std::array probes{insideOf(networks.front())};
        changed |=
            follow(engine, *session, session->tunnelInterface, firstDetour(*fence, probes, session->tunnelInterface));
    }
    if (auto exit = engine.sessions.activeExit()) {
        if (exit->status != ConnectionStatus::connected || !exit->routesActive || !exit->utun) {
            exit->detour.reset();
        } else {
            changed |= follow(engine, *exit, exit->utun, firstDetour(*fence, exitProbes, exit->utun));
        }
    } else if (engine.sessions.exit) {
        engine.sessions.exit->detour.reset();
    }
    if (changed) engine.snapshots.publish();
}

} // namespace nimbrel
