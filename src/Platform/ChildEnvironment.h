#pragma once

#include <map>
#include <string>

/// Children inherit no variable of the helper's, and print in the C locale so that their output can be parsed.
namespace nimbrel::ChildEnvironment {

using Variables = std::map<std::string, std::string>;

inline Variables base() {
    return {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LC_ALL", "C"}, {"LANG", "C"}};
}

/// The extra variables win.
inline Variables merged(Variables extra) {
    extra.merge(base());
    return extra;
}

} // namespace nimbrel::ChildEnvironment
