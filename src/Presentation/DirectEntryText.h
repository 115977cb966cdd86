#pragma once

#include "Models/DirectSettings.h"

/// Direct entries as editable lines: "example.com, 10.0.0.0/8  # a comment on both".
namespace nimbrel::DirectEntryText {

/// Values pass through as they are written. A comment without a value is lost.
std::vector<DirectEntry> parse(std::string_view text);
/// One entry a line.
std::string render(const std::vector<DirectEntry>& entries);

} // namespace nimbrel::DirectEntryText
