#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrel {

/// A log line about a system setting: changed, put back, or refused.
struct SettingsNote {
    bool ok = true;
    std::string text;

    const std::string& description() const { return text; }

    bool operator==(const SettingsNote&) const = default;
};

using SettingsNotes = std::vector<SettingsNote>;

inline bool allOK(const SettingsNotes& notes) {
    return std::ranges::all_of(notes, &SettingsNote::ok);
}

} // namespace nimbrel
