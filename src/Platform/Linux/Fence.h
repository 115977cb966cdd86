#pragma once

#include <functional>
#include <memory>

#include "Platform/EnginePaths.h"
#include "Platform/FenceKeeping.h"
#include "Platform/FileStoring.h"
#include "Platform/Linux/FencePacketFilter.h"
#include "Platform/Linux/StandbyFence.h"

namespace nimbrel {

class NftablesSharingNAT;
class ResolvedLinks;

/// The objects of the kill switch and the exit on this machine, in one place:
///  - routes of our protocol, in every table: the reconciler's in the main one, the standby tables (`StandbyFence`),
///    and the name hold's route;
///  - rules of our protocol: those of the standby tables;
///  - the packet filter's table of the fence, `ip nimbrel-fence` (`FencePacketFilter`), which no `ip` command reaches;
///  - the name hold's link, which is no object of this list: it ends with the descriptors that hold it, the split
///    DNS's and the copy that systemd keeps over a restart, and systemd lets go of its copy a moment after it is asked;
///  - the records of the system's settings that are still owed: the copy of resolv.conf, resolved's link settings,
///    IPv6 of each link;
///  - the NAT's table, `ip nimbrel`.
/// What another program deletes of the kernel's objects is put back from here at once; the network watcher calls
/// `restoreAndPrune` as it hears a rule or route go, and `restorePacketFilter` as it hears the filter change. Safe on
/// any thread.
namespace Fence {

/// The route of the hold's server into `link`, with our protocol, and kept until `dropHoldRoute`. Throws
/// `std::system_error`.
void keepHoldRoute(const std::string& link);
void dropHoldRoute();
/// Whether a route of ours is the hold's, which the reconciler neither plans nor removes, whichever run made it.
bool isHoldRoute(IPv4Network destination);

/// The kernel's rules and routes: what `restoreAndPrune` of the standby tables does, and the hold's route put back.
FenceRepair restoreAndPrune(StandbyFencing& standby);
/// After the first reconciliation of a start that held the run before's protection: the standby tables matched to the
/// main one, and every other rule and route of ours, in any table but the main one, taken away. The name hold's route
/// goes when nothing is held.
FenceRemoval removeUnwanted(StandbyFencing& standby);
/// The routes and rules of ours that stand, one text each.
std::vector<std::string> kernelObjects();
/// Deletes every route and rule of our protocol, in every table, and gives those that would not go. The standby
/// tables then want nothing more.
std::vector<std::string> removeRulesAndRoutes(StandbyFencing& standby);
/// The rule of another program that the kernel's own lookup of `destination` follows, where it leads past `link`
/// into a table that is not ours. Throws `std::system_error`.
std::optional<std::string> detour(IPv4Address destination, const std::optional<std::string>& link);

} // namespace Fence

/// The owner, for the engine.
class LinuxFence final : public FenceKeeping {
public:
    /// `resolved` keeps the record of resolved's link settings, whose last change may still be on its way. Without
    /// `packetFilter` the fence has its rules and routes alone.
    LinuxFence(std::shared_ptr<FileStoring> files, EnginePaths paths, std::shared_ptr<NftablesSharingNAT> nat,
               std::shared_ptr<StandbyFencing> standby = std::make_shared<StandbyTables>(),
               std::shared_ptr<ResolvedLinks> resolved = nullptr,
               std::shared_ptr<PacketFilterLayer> packetFilter = std::make_shared<PacketFilterLayer>())
        : files(std::move(files)),
          paths(std::move(paths)),
          nat(std::move(nat)),
          standby(std::move(standby)),
          resolved(std::move(resolved)),
          packetFilter(std::move(packetFilter)) {}

    FenceRepair restoreAndPrune() override { return Fence::restoreAndPrune(*standby); }
    FenceRemoval removeUnwanted() override { return Fence::removeUnwanted(*standby); }
    std::vector<std::string> list() override;
    /// The settings of the system are the engine's to put back, through their records; what of them is still owed
    /// is listed.
    std::vector<std::string> removeAllButSettings() override;
    std::optional<std::string> fencePackets(const PacketFence& wanted) override {
        return packetFilter ? packetFilter->follow(wanted) : std::nullopt;
    }
    void letThrough(std::span<const IPv4Network> hosts) override {
        if (packetFilter) packetFilter->letThrough(hosts);
    }
    FenceRepair restorePacketFilter() override;
    std::optional<std::string> detour(IPv4Address destination, const std::optional<std::string>& link) override;

private:
    /// What `kernelObjects` gives, then the NAT's table and the records, as `list` gives them.
    std::vector<std::string> listedAfter(const std::function<std::vector<std::string>()>& kernelObjects);
    std::vector<std::string> owedRecords() const;
    bool natTableStands() const;

    std::shared_ptr<FileStoring> files;
    EnginePaths paths;
    std::shared_ptr<NftablesSharingNAT> nat;
    std::shared_ptr<StandbyFencing> standby;
    std::shared_ptr<ResolvedLinks> resolved;
    std::shared_ptr<PacketFilterLayer> packetFilter;
};

} // namespace nimbrel
