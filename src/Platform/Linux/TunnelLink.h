#pragma once

#include <string>

#include "Net/IPv4Address.h"

/// Sets up the link of a tunnel program through netlink, which takes a fraction of the time of `ip`. The functions
/// throw `std::system_error`.
namespace nimbrel::TunnelLink {

/// Gives the link the address as a /32, or keeps it when it has it already.
void assignAddress(const std::string& link, IPv4Address address);
/// Sets the MTU and brings the link up, in one change.
void raise(const std::string& link, int mtu);
/// Deletes the link; false when there was none.
bool remove(const std::string& link);

} // namespace nimbrel::TunnelLink
