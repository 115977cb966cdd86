#include "Engine/Exit/ExitMTU.h"

#include <fmt/format.h>

#include "Base/Collections.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/NetworkView.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionControl.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds measurementPeriod = 600;

} // namespace

int ExitMTU::initialValue() const {
    int configured = static_cast<int>(session.profile.mtu);
    if (!session.pathMTU || session.pathMTU->network != currentPath()) return configured;
    return std::min(configured, session.pathMTU->tunnelMTU.value_or(configured));
}

/// A measurement stops at the profile's value, so that is a part of what it describes.
std::string ExitMTU::currentPath() const {
    const auto& physical = engine.network.physical;
    return fmt::format("{} {} {} {} {}", physical ? physical->interface : "",
                       physical ? physical->address.description() : "",
                       physical ? physical->router.value_or(IPv4Address()).description() : "",
                       session.endpoint.value_or(IPv4Address()).description(), session.profile.mtu);
}

void ExitMTU::measureIfDue() {
    if (!session.mtuCheckedAt || engine.scheduler.now() - *session.mtuCheckedAt >= measurementPeriod) measure();
}

void ExitMTU::measure() {
    if (!session.routesActive || !session.utun || !session.mtu || session.mtuInFlight) return;
    session.mtuInFlight = true;
    engine.scheduler.offload([planned = search()] { return planned.run(); },
                             whileCurrent(session, [&context = engine, path = currentPath()](
                                                       ExitSession& measured, const PathMTUSearch::Result& result) {
                                 ExitMTU(context, measured).adopt(path, result);
                             }));
}

PathMTUSearch ExitMTU::search() const {
    PathMTUSearch planned{engine.environment.network};
    if (!session.mtuInsideOnly && session.endpoint && engine.network.physical) {
        planned.outside = {*session.endpoint, engine.network.physical->interface,
                           static_cast<int>(session.profile.mtu) + PathMTUSearch::overhead};
    }
    std::vector<IPv4Address> targets = session.profile.dnsAddresses();
    if (session.mtuTarget) targets.insert(targets.begin(), *session.mtuTarget);
    // Nothing larger than the interface's own MTU can be sent into it.
    for (IPv4Address target : uniqued(targets)) planned.inside.push_back({target, *session.utun, *session.mtu});
    return planned;
}

void ExitMTU::adopt(const std::string& path, const PathMTUSearch::Result& result) {
    session.mtuInFlight = false;
    if (path != currentPath()) return measure();
    session.mtuCheckedAt = engine.scheduler.now();
    session.mtuTarget = result.insideTarget;
    session.mtuInsideOnly = result.insideTarget.has_value();
    if (!result.tunnelMTU) return;
    session.pathMTU = PathMTU{path, result.limit, result.tunnelMTU};
    set(*result.tunnelMTU);
}

void ExitMTU::set(int mtu) {
    SessionControl control(engine, session);
    if (session.mtu != mtu) {
        if (auto failure = session.tunnel->setMTU(mtu, *session.utun)) {
            return control.log(tr("Vodevov: MTU %@ не поставлен: %@", mtu, failure->message));
        }
        session.mtu = mtu;
        engine.exitSystem.shareExit(session);
    }
    if (std::exchange(session.mtuAnnounced, mtu) != mtu) {
        control.log(tr("Vodevov: MTU туннеля %@, в настройках выхода %@", mtu, session.profile.mtu));
    }
}

} // namespace nimbrel
