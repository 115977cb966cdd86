#pragma once

#include <linux/netlink.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <span>

#include "Base/Clock.h"
#include "Net/IPv4Network.h"
#include "Platform/CommandRunning.h"
#include "Platform/FenceKeeping.h"
#include "Platform/PacketFence.h"

namespace nimbrel {

/// The packet filter's layer of the fence: one nftables table of our own, `ip nimbrel-fence`, whose output chain
/// refuses what would leave by another path than its session's while that session is on. No `ip` command reaches
/// it, and no rule or route of another program goes around it.
/// The table as it is loaded: its shape, and the elements of each of its sets.
struct TableContents {
    struct Set {
        std::string name;
        /// Of networks; or else of single addresses.
        bool intervals = true;
        /// In order, and none inside another.
        std::vector<IPv4Network> elements;

        bool operator==(const Set&) const = default;
    };

    /// The commands that make the table, its chain, sets and rules; empty for no table.
    std::string shape;
    std::vector<Set> sets;

    bool operator==(const TableContents&) const = default;
};

namespace FencePacketFilter {

inline constexpr const char* family = "ip";
inline constexpr const char* table = "nimbrel-fence";
/// What `list` and the journal call it.
inline constexpr const char* tableText = "nft table ip nimbrel-fence";
/// The addresses that the plan has dropped are deleted from the table when this many have gathered.
inline constexpr std::size_t hostsDeletedAtOnce = 64;

/// What the table holds for a fence. `connected` are the machine's own networks, which stay reachable beside the
/// exit; `passing` are hosts let through beside the exit before the engine has planned their routes.
TableContents contents(const PacketFence& wanted, std::span<const IPv4Network> connected,
                       std::span<const IPv4Network> passing = {});
/// The whole table, replaced in one transaction, so that no packet meets it half made; no table deletes it.
std::string script(const TableContents& contents);
std::string script(const PacketFence& wanted, std::span<const IPv4Network> connected,
                   std::span<const IPv4Network> passing = {});
/// The elements of one set that go and come.
struct SetChange {
    TableContents::Set gone;
    TableContents::Set come;
};
/// Those of each set from one to the other; nothing where the shape differs.
std::optional<std::vector<SetChange>> changes(const TableContents& from, const TableContents& to);
/// Changes of sets of networks, in one transaction.
std::string script(std::span<const SetChange> changed);
/// Changes the single addresses that pass beside the exit, over netlink, in one transaction. 0, or the errno value.
int changeHosts(std::span<const IPv4Network> gone, std::span<const IPv4Network> come);
/// Deletes the table where it stands, in one transaction.
std::string removal();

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
    /// Loads the table again where it is gone or its rules are: another program changed the filter, or a notice of
    /// that may have been lost. Nothing is done while nothing is wanted.
    FenceRepair restore();
    /// Deletes the table, and wants nothing more. Gives what would not go.
    std::optional<std::string> remove();
    bool stands();

private:
    /// Under the lock.
    FenceRepair load();
    /// Under the lock: the changes of the sets' elements alone. Whether all were made; `contents` keeps the
    /// addresses whose deletion waits.
    bool apply(std::span<const FencePacketFilter::SetChange> changed, TableContents& contents);
    /// Under the lock: those let through that the plan has not taken up yet, for a while.
    std::vector<IPv4Network> passingHosts();

    Runner run;
    ConnectedNetworks connectedNetworks;
    std::mutex lock;
    PacketFence wanted;
    /// What was last loaded, or nothing when the table is to be made afresh.
    std::optional<TableContents> loaded;
    /// Hosts let through at once, with when: the engine plans them a moment later, or drops them.
    std::map<IPv4Network, Deadline> letThroughAt;
};

} // namespace nimbrel
