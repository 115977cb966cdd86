#pragma once

#include <optional>
#include <span>
#include <string>

#include "Platform/FenceKeeping.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/RouteSpec.h"

namespace nimbrel {

/// The standby routes once more, in tables of our own that policy rules consult around the main table. Another
/// program that deletes our routes, or flushes the main table and puts its own link and default routes back, takes
/// none of these along, so what the tunnels carry is refused until the helper has put its routes back, instead of
/// going straight out or into the exit. `ip rule` shows, in this order:
///  - `lookup main suppress_prefixlength 1`: the main table without its default routes and the exit's halves;
///  - `lookup 78`: our narrower standby routes. A corporate network whose route is gone while the exit's halves stand
///    is refused here, not carried into the exit;
///  - `lookup main suppress_prefixlength 0`: the exit's halves;
///  - `lookup 79`: the standby halves, which refuse what the exit carries while its halves are gone.
/// A standby half cannot stand in table 78: the kernel passes over no refusal, so it would refuse the exit's traffic
/// before the main table is asked for the halves. Where every route of ours stands, the rules answer as the main
/// table alone would. They stand while a table holds a route, and the two of the exit's own packets while the halves'
/// table does: only the exit's protection puts routes there. Every change is of the kernel's, in one step.
///
/// What the tables should hold is kept here, for the process: a program that flushes the main table takes its standby
/// routes along, and those are then still wanted in ours. Any change that the kernel refuses in part, and any loss
/// that another program causes, is answered by making the tables and rules whole from it. Safe on any thread.
namespace StandbyFence {

inline constexpr std::uint8_t narrowTable = 78;
inline constexpr std::uint8_t halvesTable = 79;
/// Just before the main table's own rule, so that every rule of another program comes first.
inline constexpr std::uint32_t mainWithoutHalvesPriority = 32762;
inline constexpr std::uint32_t narrowPriority = 32763;
inline constexpr std::uint32_t mainWithoutDefaultPriority = 32764;
inline constexpr std::uint32_t halvesPriority = 32765;

/// The mark of wireguard-go's sockets. Its packets see the main table without the exit's halves, and where that has
/// no route for them (the server's own route deleted) they are refused: they never enter the exit's tunnel, which
/// would make its server take the tunnel's own address for ours.
inline constexpr std::uint32_t exitSocketMark = 0x4e4d0078;
inline constexpr std::uint32_t exitSocketPriority = 32760;
inline constexpr std::uint32_t exitSocketRefusalPriority = 32761;

/// A standby route of a destination as wide as this or wider stands in `halvesTable`.
inline constexpr std::uint8_t widestNarrow = 1;

/// Follows the standby routes that were added and deleted in the main table.
void follow(std::span<const RouteSpec> added, std::span<const RouteSpec> deleted);
/// Makes the tables hold exactly the standby routes of the main table, after a crash between the two or once the
/// run before's have gone from there, and takes the rules away with the last of them. Gives what it removed.
FenceRemoval matchMainTable();
/// Whether a rule of ours at this priority is one of those that stand with the tables.
constexpr bool standsWithTheTables(std::uint32_t priority) {
    return priority >= exitSocketPriority && priority <= halvesPriority;
}
/// Puts back the routes of ours that are wanted and missing, removes those that are not wanted, and makes the rules
/// stand exactly while a table holds a route.
FenceRepair restoreAndPrune();

/// How a policy rule of ours reads; each is marked with our protocol.
struct Rule {
    std::uint32_t priority;
    std::uint8_t table;
    std::optional<std::uint32_t> suppressedUpTo;
    std::optional<std::uint32_t> fwmark;
    /// Refuses what it matches (blackhole) instead of asking a table.
    bool refuses = false;

    std::string description() const;
};
/// Marked as ours, so that a rule of another program that reads the same (wg-quick makes one) is neither taken for
/// ours when they are made nor deleted with them. Routes of `suppressedUpTo` bits or fewer are passed over, and the
/// next rule is asked.
NetlinkMessage ruleMessage(std::uint16_t type, std::uint16_t flags, const Rule& rule);

} // namespace StandbyFence

/// The standby tables, for those that change the main table's standby routes and those that repair the fence.
class StandbyFencing {
public:
    virtual ~StandbyFencing() = default;

    virtual void follow(std::span<const RouteSpec> added, std::span<const RouteSpec> deleted) = 0;
    virtual FenceRemoval matchMainTable() = 0;
    virtual FenceRepair restoreAndPrune() = 0;
};

/// The kernel's, as `StandbyFence` keeps them for the process.
class StandbyTables final : public StandbyFencing {
public:
    void follow(std::span<const RouteSpec> added, std::span<const RouteSpec> deleted) override {
        StandbyFence::follow(added, deleted);
    }
    FenceRemoval matchMainTable() override { return StandbyFence::matchMainTable(); }
    FenceRepair restoreAndPrune() override { return StandbyFence::restoreAndPrune(); }
};

} // namespace nimbrel
