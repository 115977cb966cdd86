#pragma once

#include <span>
#include <vector>

#include "Platform/RouteSpec.h"

namespace nimbrel {

/// The standby routes once more, in a table of our own that a policy rule consults after the main table, its default
/// routes apart: `ip rule` shows `lookup main suppress_prefixlength 0` and `lookup 78`. Another program that deletes
/// our routes, or flushes the main table and puts its own link and default routes back, takes none of these along, so
/// what the tunnels carry is refused until the helper has put its routes back, instead of going straight out.
/// The rules stand while the table holds a route. Every change is of the kernel's, in one step.
namespace StandbyFence {

inline constexpr std::uint8_t table = 78;
/// Just before the main table's own rule, so that every rule of another program comes first.
inline constexpr std::uint32_t mainWithoutDefaultPriority = 32764;
inline constexpr std::uint32_t fencePriority = 32765;

/// Follows the standby routes that were added and deleted in the main table.
void follow(std::span<const RouteSpec> added, std::span<const RouteSpec> deleted);
/// Makes the table hold exactly the standby routes of the main table, after a crash between the two, and takes the
/// rules away with the last of them.
void matchMainTable();
/// The destinations that the table holds, in no order.
std::vector<IPv4Network> destinations();

} // namespace StandbyFence

} // namespace nimbrel
