#pragma once

#include <span>

#include "Net/IPv4Network.h"

#include <optional>

/// What the fence asks of nftables over netlink itself: `nft` reads every set of the table whole before each command,
/// which takes a tenth of a second and more beside a large direct list, where a direct answer waits for its addresses
/// to pass and the network watcher for its check.
namespace nimbrel::NftablesNetlink {

/// At most this many in one change; more go through a load of the whole table.
inline constexpr std::size_t mostAtOnce = 2048;

/// Deletes `gone` and adds `come`, in one transaction. 0, or the errno value of the kernel's refusal. Only the hosts
/// among them are taken.
int changeSetElements(const char* table, const char* set, std::span<const IPv4Network> gone,
                      std::span<const IPv4Network> come);
/// The rules of a chain of a table of the IPv4 family; nothing where there is no such chain, or no answer.
std::optional<std::size_t> ruleCount(const char* table, const char* chain);

} // namespace nimbrel::NftablesNetlink
