/*
 * Assembles the services that the engine runs with on macOS, in two stages. makeMacEnvironment
 * creates the base, such as the command runner, the file store and the routes, and passes it to
 * withMacDefaults. That builds the remaining services on top of the base, and leaves alone what is
 * already there.
 */
#include "Platform/Mac/MacEnvironment.h"

#include "Backends/OpenFortiVPNBackend.h"
#include "Backends/WireGuardGoDriver.h"
#include "Base/ThreadQueue.h"
#include "Platform/CommandProcessInspector.h"
#include "Platform/FoundationProcessLauncher.h"
#include "Platform/LocalFileStore.h"
#include "Platform/Mac/CommandRouteManager.h"
#include "Platform/Mac/MacPowerNetworkEvents.h"
#include "Platform/Mac/PFExitSharingNAT.h"
#include "Platform/Mac/SystemConfigurationNetwork.h"
#include "Platform/Mac/SystemConfigurationSettings.h"
#include "Platform/Mac/SystemNetworkProbe.h"
#include "Platform/ResolverDirectorySplitDNS.h"
#include "Platform/ShellCommandRunner.h"
#include "Platform/UnixLineConnection.h"

namespace nimbrel {
namespace {

// An object that the caller has set stays. The arguments are evaluated in either case, so they
// must be valid even when nothing is made of them.
template <class Default, class Interface, class... Arguments>
void fill(std::shared_ptr<Interface>& member, Arguments&&... arguments) {
    if (!member) member = std::make_shared<Default>(std::forward<Arguments>(arguments)...);
}

} // namespace

EngineEnvironment withMacDefaults(EngineEnvironment environment) {
    // These refer into the parameter, which lives until the return; no fill below assigns to them.
    // Files, commands, processes and sockets have to be set by the caller, as nothing here
    // supplies them.
    const auto& files = environment.files;
    const auto& commands = environment.commands;
    const EnginePaths& paths = environment.paths;
    // An empty optional is a third answer beside true and false: no value at all.
    const auto omitAcceptRemote = [] { return std::optional<bool>(); };

    fill<CommandProcessInspector>(environment.processInspector, commands);
    fill<ClockWakeDetector>(environment.power);
    fill<OpenFortiVPNBackend>(environment.forti, paths.openFortiVPN(), "/etc/ssl/cert.pem", omitAcceptRemote, false);
    fill<ResolverDirectorySplitDNS>(environment.splitDNS, files, paths.resolverDirectory);
    fill<WireGuardGoDriver>(environment.wireGuard,
                            WireGuardServices{environment.processes, files, commands, environment.sockets, paths});
    fill<PFExitSharingNAT>(environment.exitSharingNAT, commands, files, paths.runDirectory + "/pf-exit-nat.conf",
                           InterfaceAddresses::allIPv4);
    fill<NoConnectionReset>(environment.connectionReset);
    return environment;
}

// The environment holds the address of background and does not own it, so the executor must
// outlive whatever uses the environment.
EngineEnvironment makeMacEnvironment(const std::shared_ptr<SystemConfiguration>& system,
                                     std::shared_ptr<DNSForwarding> forwarder, Executor& background) {
    const auto commands = std::make_shared<ShellCommandRunner>();
    // Holds the configuration by shared pointer, so it lives as long as the probe keeps this
    // function; the physical network is worked out anew at each call.
    const auto physical = [system] { return SystemConfigurationNetwork::physicalNetwork(*system); };
    const auto watchQueue = std::make_shared<ThreadQueue>("com.nimbrel.network-watch");
    // Power is set here, so the ClockWakeDetector of withMacDefaults does not take its place.
    return withMacDefaults({
        .routes = std::make_shared<CommandRouteManager>(commands),
        .network = std::make_shared<SystemNetworkProbe>(commands, physical),
        .processes = std::make_shared<FoundationProcessLauncher>(),
        .files = std::make_shared<LocalFileStore>(),
        .commands = commands,
        .sockets = std::make_shared<UnixSocketConnector>(),
        .settings = std::make_shared<SystemConfigurationSettings>(commands, system),
        .dns = std::move(forwarder),
        .paths = EnginePaths::macOS(),
        .power = std::make_shared<MacPowerNetworkEvents>(system, watchQueue),
        .texts = PlatformTexts::macOS,
        .background = &background,
    });
}

} // namespace nimbrel
