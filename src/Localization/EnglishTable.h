#pragma once

#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

/// The English template takes exactly the values of its key, in order ("%@") or by position ("%2$@").
struct EnglishRow {
    std::string_view key;
    std::string_view english;
};

/// The rows of one area of the code.
using EnglishArea = std::initializer_list<EnglishRow>;

struct EnglishPlural {
    /// The singular.
    std::string_view russian;
    std::string_view one;
    std::string_view other;
};

namespace EnglishTable {

using Strings = std::unordered_map<std::string_view, std::string_view>;

std::vector<EnglishArea> parts();
/// Of two rows with one key, the later area's wins.
Strings merged(const std::vector<EnglishArea>& areas);

/// Built at its first use, so a process that speaks only Russian never pays for it.
const Strings& strings();
const std::initializer_list<EnglishPlural>& plurals();

} // namespace EnglishTable
} // namespace nimbrel
