#pragma once

#include "Engine/Exit/ExitDNS.h"
#include "Engine/SystemSettings/SettingsNote.h"
#include "Engine/Watchdog/RouteRepairPace.h"

namespace nimbrel {

/// What the exit changes in the system besides routes: DNS, IPv6 and the NAT for the machines that share it.
class ExitSystem {
public:
    explicit ExitSystem(EngineContext& context) : dns(context), engine(context) {}

    /// `meanwhile` runs while the scoping is still changing the DNS, which is settled, and logged, before this
    /// returns: the rest of a connect goes on in the time that resolved takes.
    void applyExitSystem(ExitSession& session, const Job& meanwhile = {});
    /// Applies the settings of the exit that is on once more, on a system where other programs overwrite them.
    void reassertExitSystem();
    /// Puts the settings in force for an exit that has no tunnel yet, unless it has them already.
    void takeOver(ExitSession& session);
    /// The settings stay; queries fail instead of finding another way.
    void tunnelWentDown(ExitSession& session);
    /// Brings the NAT in line with the tunnel's interface and MTU.
    void shareExit(const ExitSession& session);
    /// Puts back the NAT of a connected exit that another program removed, at once when it is heard and at each tick.
    void keepSharing();

    /// Also stops the relay.
    void restoreExitSystem(ExitSession& session);
    /// Does not save the ledger.
    SettingsNotes restoreSystemSettings();
    /// Only what the machine holds itself (IPv6, the services' DNS, the sharing's NAT): none of it waits for another
    /// program on the bus. Does not save the ledger.
    SettingsNotes restoreKernelSettings();

    ExitDNS dns;

private:
    /// Whether the NAT for shared networks is brought in line once the settings are in force.
    enum class Sharing { follows, leftAsIs };

    /// `action` ends the record of the settings in the watchdog's log.
    void apply(ExitSession& session, const std::string& action, Sharing nat, const Job& meanwhile = {});
    void syncScopingWarning(ExitSession& session) const;

    EngineContext& engine;
    /// The interface and the segment size that the NAT was last given.
    std::optional<std::pair<std::string, int>> sharing;
    /// Another program removed it, and it could not be put back yet.
    bool natLost = false;
    RouteLossEpisode natEpisode;
    /// Whether the episode's last record said that it was put back.
    std::optional<bool> natTold;
};

} // namespace nimbrel
