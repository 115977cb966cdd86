#pragma once

#include <poll.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Clock.h"

/// Blocking calls on descriptors that go on after a signal.
namespace nimbrel::DescriptorIO {

/// False, with errno set, when not everything could be written.
[[nodiscard]] bool writeAll(int descriptor, std::string_view bytes);
/// Appends what one read gives and returns its size: 0 at the end of the file, negative after an error.
ssize_t readSome(int descriptor, std::string& buffer);
/// Up to the end of the file; nothing after an error.
std::optional<std::string> readAll(int descriptor);
/// Whether one of the descriptors became ready, or failed, in time.
bool wait(std::span<pollfd> watched, const Deadline& deadline);
bool wait(int descriptor, short events, const Deadline& deadline);

} // namespace nimbrel::DescriptorIO
