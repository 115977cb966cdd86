#pragma once

#include <string>

namespace nimbrel {

/// The server that systemd-resolved is given on the hold's link, for the names that no tunnel may answer just now.
/// It must never answer, and nobody on the machine may answer in its place: its address is no address of the
/// machine, so no socket can receive what is sent there, whatever port it binds and whatever its rights to bind; and
/// the address is routed into the hold's own link, a TUN device that only the helper holds open and never reads,
/// where every packet ends. Without the route, the packet would leave by the default route, where another host could
/// answer.
std::string holdServer();

/// Routes the hold server's address into the link, which must be up; a link that goes takes the route with it, and
/// one that is made again needs it again. Throws `std::system_error`.
void routeHoldServer(const std::string& link);

} // namespace nimbrel
