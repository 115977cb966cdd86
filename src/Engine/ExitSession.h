#pragma once

#include "Engine/Session.h"
#include "IPC/SessionSnapshot.h"
#include "Models/ExitProfile.h"
#include "Platform/InterfaceAddresses.h"
#include "Platform/MaskRelaying.h"
#include "Platform/WireGuardDriving.h"

namespace nimbrel {

/// The engine's whole memory of the exit. It lives until the exit is stopped: the next start makes a new record,
/// whose generations begin at 0 again.
struct ExitSession : Session, std::enable_shared_from_this<ExitSession> {
    explicit ExitSession(ExitProfile first) : Session(first.id), profile(std::move(first)) {}

    /// As last prepared; the configuration may already hold a newer one.
    ExitProfile profile;

    std::shared_ptr<WireGuardTunnel> tunnel;
    /// The tunnel's interface.
    std::optional<std::string> utun;
    std::optional<IPv4Address> endpoint;
    std::shared_ptr<MaskRelaying> mask;
    std::optional<Date> lastHandshake;
    /// The tunnel's counters when it was last seen to bring something in, and when that was.
    std::optional<InterfaceTraffic> trafficMark;
    Date trafficMarkedAt;
    /// What went in and brought nothing back may be the helper's own queries to an exit DNS that has gone silent,
    /// or the watchdog's probe of it. Only an echo through the tunnel that is not answered either tells a tunnel
    /// that brings nothing back.
    enum class Echo { none, wanted, asked, unanswered } trafficEcho = Echo::none;

    // The public address that the world sees.
    std::optional<IPv4Address> externalIPv4;
    std::optional<Date> externalCheckedAt;
    bool externalInFlight = false;

    /// The network services carry the exit's DNS and IPv6 settings.
    bool systemApplied = false;
    std::optional<ExitDNSMode> dnsMode;
    std::optional<std::string> scopingWarning;
    /// Checks in a row that the exit's DNS servers did not answer.
    int upstreamDNSFailures = 0;
    bool dnsCheckInFlight = false;
    /// The relay stopped working and the exit's DNS is asked directly, until the relay answers again.
    bool relayGivenUp = false;

    /// As set on the interface.
    std::optional<int> mtu;
    std::optional<PathMTU> pathMTU;
    /// The server answers no ping, so the path is measured inside the tunnel, towards `mtuTarget`.
    bool mtuInsideOnly = false;
    std::optional<IPv4Address> mtuTarget;
    std::optional<Date> mtuCheckedAt;
    bool mtuInFlight = false;
    /// The value last logged.
    std::optional<int> mtuAnnounced;
};

} // namespace nimbrel
