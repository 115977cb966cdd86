#pragma once

#include <optional>
#include <string>

#include "Base/Date.h"

namespace nimbrel::SystemResolver {

/// Whether the system's own resolver finds an IPv4 address for the name; nothing when it did not answer in time.
std::optional<bool> resolves(const std::string& host, Seconds timeout);

} // namespace nimbrel::SystemResolver
