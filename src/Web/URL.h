#pragma once

#include <string>
#include <string_view>

namespace nimbrel::URL {

/// Extends the path of `base`, with exactly one slash between the two.
std::string appendingPath(std::string_view base, std::string_view path);
/// Replaces the query of `url` by one percent-encoded item.
std::string withQuery(std::string_view url, std::string_view name, std::string_view value);

} // namespace nimbrel::URL
