#pragma once

#include <functional>
#include <memory>

#include "Platform/EnginePaths.h"
#include "Platform/FenceKeeping.h"
#include "Platform/FileStoring.h"
#include "Platform/Linux/StandbyFence.h"

namespace nimbrel {

class NftablesSharingNAT;
class ResolvedLinks;

/// The objects of the kill switch and the exit on this machine, in one place:
///  - routes of our protocol, in every table: the reconciler's in the main one, the standby tables (`StandbyFence`),
///    and the name hold's route;
///  - rules of our protocol: those of the standby tables and those that other parts keep here (`keepRule`);
///  - the name hold's link, which is no object of this list: it ends with the descriptors that hold it, the split
///    DNS's and the copy that systemd keeps over a restart, and systemd lets go of its copy a moment after it is asked;
///  - the records of the system's settings that are still owed: the copy of resolv.conf, resolved's link settings,
///    IPv6 of each link;
///  - the NAT's table, `ip nimbrel`.
/// What another program deletes of the kernel's objects is put back from here at once; the network watcher calls
/// `makeWhole` as it hears the loss. Safe on any thread.
namespace Fence {

using KeptRule = StandbyFence::Rule;

/// Makes the rule, and puts it back whenever it is lost, until `dropRule`. Throws `std::system_error`.
void keepRule(const KeptRule& rule);
/// Deletes it, if it stands.
void dropRule(std::uint32_t priority);
/// The route of the hold's server into `link`, with our protocol, and kept until `dropHoldRoute`. Throws
/// `std::system_error`.
void keepHoldRoute(const std::string& link);
void dropHoldRoute();
/// Whether a route of ours is the hold's, which the reconciler neither plans nor removes, whichever run made it.
bool isHoldRoute(IPv4Network destination);

/// The kernel's objects: what `makeWhole` of the standby tables does, and the same for the kept rules and the hold.
FenceRepair makeWhole(StandbyFencing& standby);
/// After the first reconciliation of a start that held the run before's protection: the standby tables matched to the
/// main one, and every other rule and route of ours that nobody keeps, in any table but the main one, taken away. The
/// name hold's route goes when nothing is held.
FenceRemoval removeUnwanted(StandbyFencing& standby);
/// The routes and rules of ours that stand, one text each.
std::vector<std::string> kernelObjects();
/// Deletes every route and rule of our protocol, in every table, and gives those that would not go. The standby
/// tables then want nothing more.
std::vector<std::string> removeKernelObjects(StandbyFencing& standby);

} // namespace Fence

/// The owner, for the engine.
class LinuxFence final : public FenceKeeping {
public:
    /// `resolved` keeps the record of resolved's link settings, whose last change may still be on its way.
    LinuxFence(std::shared_ptr<FileStoring> files, EnginePaths paths, std::shared_ptr<NftablesSharingNAT> nat,
               std::shared_ptr<StandbyFencing> standby = std::make_shared<StandbyTables>(),
               std::shared_ptr<ResolvedLinks> resolved = nullptr)
        : files(std::move(files)),
          paths(std::move(paths)),
          nat(std::move(nat)),
          standby(std::move(standby)),
          resolved(std::move(resolved)) {}

    FenceRepair makeWhole() override { return Fence::makeWhole(*standby); }
    FenceRemoval removeUnwanted() override { return Fence::removeUnwanted(*standby); }
    std::vector<std::string> list() override;
    /// The settings of the system are the engine's to put back, through their records; what of them is still owed
    /// is listed.
    std::vector<std::string> removeAll() override;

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
};

} // namespace nimbrel
