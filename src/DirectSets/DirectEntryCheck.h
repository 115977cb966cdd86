#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace nimbrel {

struct DirectEntryProblem {
    std::string message;

    const std::string& description() const { return message; }

    bool operator==(const DirectEntryProblem&) const = default;
};

namespace DirectEntryCheck {

enum class Kind { network, domain };

struct Entry {
    /// In its normal written form.
    std::string value;
    Kind kind;

    bool operator==(const Entry&) const = default;
};

/// Takes an entry of an own set as the user typed it.
[[nodiscard]] tl::expected<Entry, DirectEntryProblem> check(std::string_view typed);

} // namespace DirectEntryCheck
} // namespace nimbrel
