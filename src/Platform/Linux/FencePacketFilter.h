#pragma once

#include <linux/netlink.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <span>

#include "Base/Clock.h"
#include "Platform/CommandRunning.h"
#include "Platform/FenceKeeping.h"
#include "Platform/PacketFence.h"

namespace nimbrel {

/// The packet filter's layer of the fence: one nftables table of our own, `ip nimbrel-fence`, whose output chain
/// refuses what would leave by another path than its session's while that session is on. No `ip` command reaches
/// it, and no rule or route of another program goes around it.
namespace FencePacketFilter {

inline constexpr const char* family = "ip";
inline constexpr const char* table = "nimbrel-fence";
/// What `list` and the journal call it.
inline constexpr const char* tableText = "nft table ip nimbrel-fence";

/// The whole table, replaced in one transaction, so that no packet meets it half made; an empty fence deletes it.
/// `connected` are the machine's own networks, which stay reachable beside the exit.
/// `passing` are hosts let through beside the exit before the engine has planned their routes.
std::string script(const PacketFence& wanted, std::span<const IPv4Network> connected,
                   std::span<const IPv4Network> passing = {});
/// Deletes the table where it stands, in one transaction.
std::string removal();
/// Adds hosts to those that pass beside the exit.
std::string letThrough(std::span<const IPv4Network> hosts);

/// Runs `nft -f -` with a script and gives what it said. The loads of this process are told apart from another
/// program's changes by the generation of the rules that each made (`isOwnGeneration`).
CommandResult runNft(const std::string& script);
/// The generation that a notice of a new one names, or nothing for any other notice.
std::optional<std::uint32_t> generationOf(const nlmsghdr& message);
/// Whether a load of this process made it. Waits for a load under way.
bool isOwnGeneration(std::uint32_t generation);

} // namespace FencePacketFilter

/// What the fence wants of the packet filter, kept for the process and made so. Safe on any thread.
class PacketFilterLayer {
public:
    using Runner = std::function<CommandResult(const std::string& script)>;
    using ConnectedNetworks = std::function<std::vector<IPv4Network>()>;

    /// The runner and the machine's networks by default; tests give their own.
    PacketFilterLayer();
    PacketFilterLayer(Runner runner, ConnectedNetworks connected)
        : run(std::move(runner)), connectedNetworks(std::move(connected)) {}

    /// Loads the table when what it should hold has changed. What would not load is given, with why.
    std::optional<std::string> follow(const PacketFence& wanted);
    /// At once, before the answer that names them is given: the direct list's new addresses beside the exit.
    void letThrough(std::span<const IPv4Network> hosts);
    /// Loads the table again, whatever stands: another program changed the filter. Nothing is done while nothing is
    /// wanted.
    FenceRepair restore();
    /// Loads it again only where it is gone, as a check at leisure.
    FenceRepair restoreIfGone();
    /// Deletes the table, and wants nothing more. Gives what would not go.
    std::optional<std::string> remove();
    bool stands();

private:
    /// Under the lock.
    FenceRepair load();
    /// Under the lock: those let through that the plan has not taken up yet, for a while.
    std::vector<IPv4Network> passingHosts();

    Runner run;
    ConnectedNetworks connectedNetworks;
    std::mutex lock;
    PacketFence wanted;
    /// What was last loaded, or nothing when the table is to be made afresh.
    std::optional<std::string> loaded;
    /// Hosts let through at once, with when: the engine plans them a moment later, or drops them.
    std::map<IPv4Network, Deadline> letThroughAt;
};

} // namespace nimbrel
