#pragma once

#include "Platform/EngineEnvironment.h"
#include "Platform/Linux/HoldServer.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "Platform/Linux/PrivilegedLauncherClient.h"

namespace nimbrel {

/// The real machine. Making it changes nothing there. A helper that goes on serving holds the protection of the run
/// before until it has adopted what it still wants; a clean-up releases it all. Without a `launcher`, resolv.conf is
/// written by this process, and openfortivpn cannot be given its hosts file. `hold` serves the names of the name hold;
/// `standby` keeps the standby tables for the routes and the fence.
EngineEnvironment makeLinuxEnvironment(
    Executor& background, const EnginePaths& paths = EnginePaths::onLinux(),
    ProtectionAcrossRestart protection = ProtectionAcrossRestart::released,
    const std::shared_ptr<PrivilegedLauncherClient>& launcher = nullptr,
    std::shared_ptr<const HoldServing> hold = std::make_shared<RefusingHold>(),
    const std::shared_ptr<StandbyFencing>& standby = std::make_shared<StandbyTables>());

} // namespace nimbrel
