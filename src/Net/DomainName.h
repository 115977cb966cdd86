#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Base/Describe.h"

namespace nimbrel {

/// A valid lower-case host or zone name without the trailing dot. It is safe as a file name and as an argument.
class DomainName {
public:
    /// Lower-cases; trims and cuts nothing. For texts that are names already.
    static std::optional<DomainName> parse(std::string_view text);
    /// For what a user typed or pasted.
    static std::optional<DomainName> fromUserInput(std::string_view text);

    /// The bare name in a URL, a wildcard or a name with a port; not validated. Nothing when nothing is left.
    static std::optional<std::string> clean(std::string_view text);
    static bool isValid(std::string_view text);

    const std::string& value() const { return name; }
    const std::string& description() const { return name; }
    std::vector<std::string> labels() const;
    /// Whether this is the other name or one of its parents.
    bool covers(const DomainName& other) const;

    auto operator<=>(const DomainName&) const = default;

    Json toJson() const;
    static DomainName fromJson(const JsonReader& reader);

private:
    explicit DomainName(std::string valid) : name(std::move(valid)) {}

    std::string name;
};

} // namespace nimbrel

template <>
struct std::hash<nimbrel::DomainName> {
    std::size_t operator()(const nimbrel::DomainName& domain) const noexcept {
        return std::hash<std::string>{}(domain.value());
    }
};
