#pragma once

// For tests that run inside the lab; tests/lab/README.md describes it.

#include <functional>
#include <string>

#include "Base/Date.h"

namespace nimbrel::test {

/// For a benchmark: unless it is in a lab already, the program starts anew in one, with the helper of its own build.
void enterLab();

/// Runs a script and returns its output, trimmed. Throws when one of its commands fails.
std::string shell(const std::string& script);

/// Whether the condition came to hold in time.
[[nodiscard]] bool eventually(const std::function<bool()>& condition, Seconds limit = 20);

} // namespace nimbrel::test
