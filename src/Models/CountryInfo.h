#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Names are in the current language. Codes are taken as typed: in either case, with blanks around them.
namespace nimbrel::CountryInfo {

struct Country {
    std::string code;
    std::string name;

    bool operator==(const Country&) const = default;
};

/// By upper-case code.
std::map<std::string, std::string> names();
/// What an editor offers, sorted by name.
std::vector<Country> common();
std::optional<std::string> name(std::string_view code);
/// The emoji of any two Latin letters, listed or not.
std::optional<std::string> flag(std::string_view code);

} // namespace nimbrel::CountryInfo
