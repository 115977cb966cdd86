#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nimbrel {

/// Runs a body on a thread of its own; the system's text when there is none to give.
using ThreadStarter = std::function<std::optional<std::string>(std::function<void()> body)>;

/// A detached thread.
std::optional<std::string> startDetached(std::function<void()> body);

} // namespace nimbrel
