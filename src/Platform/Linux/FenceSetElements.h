#pragma once

#include <span>

#include "Net/IPv4Network.h"

/// The single addresses of a set of the fence's table, changed over netlink in one transaction: `nft` reads every set
/// of the table whole before each change, which takes a tenth of a second beside a large direct list, and a direct
/// answer waits for its addresses to pass.
namespace nimbrel::FenceSetElements {

/// At most this many in one change; more go through a load of the whole table.
inline constexpr std::size_t mostAtOnce = 2048;

/// Deletes `gone` and adds `come`, in one transaction. 0, or the errno value of the kernel's refusal. Only the hosts
/// among them are taken.
int change(const char* table, const char* set, std::span<const IPv4Network> gone, std::span<const IPv4Network> come);

} // namespace nimbrel::FenceSetElements
