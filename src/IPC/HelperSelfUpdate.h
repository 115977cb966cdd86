#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Date.h"

/// The rules that decide whether a self-update may go ahead. Each gives the refusal, or nothing.
namespace nimbrel::HelperSelfUpdate {

/// How long the application waits for the answer.
inline constexpr Seconds timeout = 120;

std::optional<std::string> refusal(std::string_view appPath);
/// An equal build is accepted, and so is any build while the installed one is unknown.
std::optional<std::string> refusal(std::optional<std::int64_t> newBuild, std::optional<std::int64_t> installedBuild);

/// The build number in a text, which may have white space around it.
std::optional<std::int64_t> build(const std::optional<std::string>& text);

} // namespace nimbrel::HelperSelfUpdate
