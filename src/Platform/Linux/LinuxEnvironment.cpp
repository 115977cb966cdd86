/*
 * Builds the set of services through which the engine works with a Linux machine. Services that
 * others depend on come first: files, commands, the process launcher, and the holders of the
 * resolv.conf and systemd-resolved changes. The rest receive shared pointers to these same
 * objects, so exit DNS, split DNS, the probe and the fence work from one state rather than from
 * copies. Whether the caller goes on serving or only cleans up decides what is taken over from the
 * run before.
 */
#include "Platform/Linux/LinuxEnvironment.h"

#include "Backends/LinuxFortiBackend.h"
#include "Forwarder/DNSForwarder.h"
#include "Platform/FoundationProcessLauncher.h"
#include "Platform/Linux/BusNameWatch.h"
#include "Platform/Linux/Fence.h"
#include "Platform/Linux/KeptLinks.h"
#include "Platform/Linux/LinuxNetworkEvents.h"
#include "Platform/Linux/LinuxNetworkProbe.h"
#include "Platform/Linux/LinuxNetworkSettings.h"
#include "Platform/Linux/LinuxProcessInspector.h"
#include "Platform/Linux/LinuxWireGuardDriver.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "Platform/Linux/NftablesSharingNAT.h"
#include "Platform/Linux/ResolvedSplitDNS.h"
#include "Platform/Linux/SocketDiagConnectionReset.h"
#include "Platform/LocalFileStore.h"
#include "Platform/ShellCommandRunner.h"
#include "Platform/UnixLineConnection.h"

namespace nimbrel {

// Only the address of `background` is stored in the result, so the executor must outlive the
// environment. `hold` is moved into split DNS and is empty in this function afterwards.
EngineEnvironment makeLinuxEnvironment(Executor& background, const EnginePaths& paths,
                                       ProtectionAcrossRestart protection,
                                       const std::shared_ptr<PrivilegedLauncherClient>& launcher,
                                       std::shared_ptr<const HoldServing> hold,
                                       const std::shared_ptr<StandbyFencing>& standby) {
    auto files = std::make_shared<LocalFileStore>();
    auto commands = std::make_shared<ShellCommandRunner>();
    // The tunnel programs' own mount namespaces (where the helper's folders are read-only, and openfortivpn's hosts
    // file is bound) and the changes of resolv.conf take the right to mount, which only the launcher has.
    FoundationProcessLauncher::PrivateStart startPrivately;
    FoundationProcessLauncher::StartsPrivately startsPrivately;
    ResolvConfWriter writeResolvConf = applyResolvConfEdit;
    // Without a launcher both functions stay empty and resolv.conf is edited by this process
    // through applyResolvConfEdit. With one, each bound function owns a share of the client, which
    // therefore lives as long as they do.
    if (launcher) {
        startPrivately = std::bind_front(&PrivilegedLauncherClient::start, launcher);
        startsPrivately = std::bind_front(&PrivilegedLauncherClient::runs, launcher);
        writeResolvConf = std::bind_front(&PrivilegedLauncherClient::change, launcher);
    }
    auto processes = std::make_shared<FoundationProcessLauncher>(FoundationProcessLauncher::defaultGrace,
                                                                 std::move(startPrivately), std::move(startsPrivately));
    auto sockets = std::make_shared<UnixSocketConnector>();
    // An edit of /etc/resolv.conf outlasts a reboot, so its record lies in the support directory
    // and not in the run directory.
    auto resolvConf =
        std::make_shared<ResolvConf>(files, paths.supportDirectory + "/resolv-conf.json", std::move(writeResolvConf));
    // resolved's link settings end with the boot, and so does the record of what we changed in them.
    auto resolved = std::make_shared<ResolvedLinks>(ResolvedClient(), files, paths.runDirectory + "/resolved.json");
    // The lambdas share ownership of `resolved`, so it is there whenever they are called. The
    // address asked about is the one that DNSForwarder is given below; the two must change
    // together. Whether resolved runs is checked first, so nothing else is asked of it while it is
    // away.
    resolvConf->forgetTheRelayThrough({
        .asksTheRelay =
            [resolved] {
                const ResolvedClient& client = resolved->client();
                return client.isRunning() && client.asksOutsideLinks(IPv4Address(127, 0, 0, 1));
            },
        .makeItRead = [resolved] { resolved->client().lookUpOnce(); },
    });
    // A helper that goes on serving keeps the name hold with systemd over its restart, and takes back what the run
    // before kept; a clean-up has nothing passed to it, and its hold would end with it.
    bool serving = protection == ProtectionAcrossRestart::heldUntilAdopted;
    auto holdOverRestart = serving ? ResolvedSplitDNS::HoldOverRestart::kept : ResolvedSplitDNS::HoldOverRestart::ends;
    auto earlierScoping = serving ? LinuxExitDNS::EarlierScoping::held : LinuxExitDNS::EarlierScoping::undone;
    // Stays empty for a clean-up, and for a serving helper when nothing was kept under the holding
    // link's name. The descriptor is moved out because `kept` ends with the block.
    std::optional<FileDescriptor> keptHold;
    if (serving) {
        auto kept = KeptLinks::takeBack();
        if (auto found = kept.find(ResolvedSplitDNS::holdingLink); found != kept.end()) {
            keptHold = std::move(found->second);
        }
    }

    auto nat = std::make_shared<NftablesSharingNAT>(commands);
    // The engine and the network events get this same fence. The events' watcher thread calls it
    // directly to put back what was lost, so its methods can run outside the engine's queue.
    auto fence = std::make_shared<LinuxFence>(files, paths, nat, standby, resolved);
    // Braced initializers run in the order written, and here that order matters. LinuxExitDNS,
    // inside `.settings`, registers the physical links it holds closed from the run before as soon
    // as it is constructed. `.splitDNS` comes later, so the names it holds over cannot open those
    // links first.
    return {
        .routes = std::make_shared<NetlinkRouteManager>(protection, standby),
        .network = std::make_shared<LinuxNetworkProbe>(resolvConf, resolved),
        .processes = processes,
        .files = files,
        .commands = commands,
        .sockets = sockets,
        .settings = std::make_shared<LinuxNetworkSettings>(LinuxExitDNS(resolvConf, resolved, earlierScoping),
                                                           IPv6Switch(files, paths.runDirectory)),
        .dns = std::make_shared<DNSForwarder>(53, IPv4Address(127, 0, 0, 1)),
        .paths = paths,
        .processInspector = std::make_shared<LinuxProcessInspector>(commands),
        .power = std::make_shared<ResolvedAwareEvents>(
            std::make_shared<LinuxNetworkEvents>(LinuxNetworkEvents::defaultQuiet, fence)),
        .forti = std::make_shared<LinuxFortiBackend>(paths),
        .splitDNS = std::make_shared<ResolvedSplitDNS>(files, paths.resolverDirectory, resolvConf, resolved,
                                                       holdOverRestart, std::move(keptHold), std::move(hold)),
        .wireGuard =
            std::make_shared<LinuxWireGuardDriver>(WireGuardServices{processes, files, commands, sockets, paths}),
        .exitSharingNAT = nat,
        .connectionReset = std::make_shared<SocketDiagConnectionReset>(),
        .fence = fence,
        .texts = PlatformTexts::linux,
        .background = &background,
    };
}

} // namespace nimbrel
