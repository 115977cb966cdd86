#pragma once

#include "Engine/Exit/ExitDNS.h"
#include "Engine/SystemSettings/SettingsNote.h"

namespace nimbrel {

/// What the exit changes in the system besides routes: DNS, IPv6 and the NAT for the machines that share it.
class ExitSystem {
public:
    explicit ExitSystem(EngineContext& context) : dns(context), engine(context) {}

    void applyExitSystem(ExitSession& session);
    /// `applyExitSystem` in two halves: the DNS that the scoping is still changing is settled, and logged, by
    /// `settleExitSystem`, so that the rest of a connect goes on meanwhile. Settling when nothing is left is nothing.
    void startExitSystem(ExitSession& session);
    void settleExitSystem(ExitSession& session);
    /// Applies the settings of the exit that is on once more, on a system where other programs overwrite them.
    void reassertExitSystem();
    /// Puts the settings in force for an exit that has no tunnel yet, unless it has them already.
    void takeOver(ExitSession& session);
    /// The settings stay; queries fail instead of finding another way.
    void tunnelWentDown(ExitSession& session);
    /// Brings the NAT in line with the tunnel's interface and MTU.
    void shareExit(const ExitSession& session);
    /// Puts back the NAT of a connected exit that another program removed.
    void keepSharing();

    /// Also stops the relay.
    void restoreExitSystem(ExitSession& session);
    /// Does not save the ledger.
    SettingsNotes restoreSystemSettings();

    ExitDNS dns;

private:
    /// What is left to log of settings whose DNS is still being changed.
    struct Unsettled {
        SettingsNotes notes;
        std::string action;
        bool scoped = false;
        bool shares = false;
    };

    void enforce(ExitSession& session, const std::string& action);
    void start(ExitSession& session, const std::string& action, bool shares);
    void syncScopingWarning(ExitSession& session) const;

    EngineContext& engine;
    /// The interface and the segment size that the NAT was last given.
    std::optional<std::pair<std::string, int>> sharing;
    std::optional<Unsettled> unsettled;
};

} // namespace nimbrel
