#pragma once

#include <string_view>

namespace nimbrel::HelperLog {

/// One line of the helper's own diagnostics, on standard error. Neither translated nor redacted. From any thread.
void write(std::string_view text);
/// The name that a line off the journal begins with; "nimbrel-helper" unless the program gives its own, first.
void nameProgram(const char* name);

} // namespace nimbrel::HelperLog
