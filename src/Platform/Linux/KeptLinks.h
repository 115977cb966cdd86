#pragma once

#include <map>
#include <optional>
#include <string>

#include "Base/FileDescriptor.h"

namespace nimbrel::KeptLinks {

/// Where systemd runs the helper, a link's descriptor is kept in its store over the helper's restart: the link, and
/// what resolved holds on it, then outlast the process until the helper that follows takes it back. Without systemd
/// nothing is kept, and a link ends with the process as before.

/// The descriptors that systemd passed to this start, by name. Call it once: each call owns them.
std::map<std::string, FileDescriptor> takeBack();
void keep(const std::string& name, int descriptor);
/// systemd closes its copy, so that the link ends with the process's own.
void release(const std::string& name);

} // namespace nimbrel::KeptLinks
