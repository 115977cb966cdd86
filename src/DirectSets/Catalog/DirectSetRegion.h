#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The country whose catalog the user gets.
namespace nimbrel::DirectSetRegion {

/// "RU" for "ru_RU.UTF-8", "CN" for "zh-Hans-CN".
std::optional<std::string> region(std::string_view identifier);
/// The locale's region, else that of the first language that has one; empty when none has.
std::string current(std::string_view locale, const std::vector<std::string>& preferredLanguages);

} // namespace nimbrel::DirectSetRegion
