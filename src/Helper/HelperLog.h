#pragma once

#include <string_view>

namespace nimbrel::HelperLog {

/// One line of the helper's own diagnostics, on standard error. Neither translated nor redacted. From any thread.
void write(std::string_view text);

} // namespace nimbrel::HelperLog
