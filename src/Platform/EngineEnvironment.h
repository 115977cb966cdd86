#pragma once

#include <memory>

#include "Base/Clock.h"
#include "Base/Queue.h"
#include "Models/PlatformTexts.h"
#include "Platform/CommandRunning.h"
#include "Platform/ConnectionResetting.h"
#include "Platform/EnginePaths.h"
#include "Platform/FileStoring.h"
#include "Platform/LineChannel.h"
#include "Platform/NetworkProbing.h"
#include "Platform/NetworkSettingsManaging.h"
#include "Platform/PowerNetworkEvents.h"
#include "Platform/ProcessInspecting.h"
#include "Platform/ProcessLaunching.h"
#include "Platform/RouteManaging.h"
#include "Platform/SplitDNSManaging.h"

namespace nimbrel {

class DNSForwarding;
class ExitSharingNATManaging;
class FenceKeeping;
class FortiClientBackend;
class WireGuardDriving;

/// The one record through which the engine reaches the machine. Copies share the services, and the engine needs
/// every one of them.
struct EngineEnvironment {
    std::shared_ptr<RouteManaging> routes;
    std::shared_ptr<NetworkProbing> network;
    std::shared_ptr<ProcessLaunching> processes;
    std::shared_ptr<FileStoring> files;
    std::shared_ptr<CommandRunning> commands;
    std::shared_ptr<SocketConnecting> sockets;
    std::shared_ptr<NetworkSettingsManaging> settings;
    std::shared_ptr<DNSForwarding> dns;
    EnginePaths paths;
    /// Not owned; outlives the engine.
    const Clock* clock = &Clock::system();
    std::shared_ptr<ProcessInspecting> processInspector;
    std::shared_ptr<PowerNetworkEvents> power;
    std::shared_ptr<FortiClientBackend> forti;
    std::shared_ptr<SplitDNSManaging> splitDNS;
    std::shared_ptr<WireGuardDriving> wireGuard;
    std::shared_ptr<ExitSharingNATManaging> exitSharingNAT;
    std::shared_ptr<ConnectionResetting> connectionReset;
    /// Where the platform keeps objects of the fence beside the routes; none where it keeps none.
    std::shared_ptr<FenceKeeping> fence;
    PlatformTexts texts;
    TimeZone timeZone = TimeZone::system();
    /// Runs what would block the engine's queue: lookups, pings, probes. Not owned; outlives the engine.
    Executor* background = nullptr;
};

} // namespace nimbrel
