#pragma once

#include <string>

#include "Base/Describe.h"

namespace nimbrel {

BOOST_DEFINE_ENUM_CLASS(ConnectionStatus, disconnected, connecting, connected, reconnecting, authFailed,
                        foreignVPNConflict, certificateUntrusted, paused)

std::string title(ConnectionStatus status);
/// Nothing is retried in such a status until the user acts.
bool isTerminalFailure(ConnectionStatus status);
/// Up, or on its way up.
bool isActive(ConnectionStatus status);

} // namespace nimbrel
