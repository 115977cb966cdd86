#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nimbrel {

namespace SettingsError {

struct UnsupportedVersion {
    /// As the file wrote it; absent when it has none.
    std::optional<std::string> version;
    bool operator==(const UnsupportedVersion&) const = default;
};
struct Malformed {
    /// Where and why, so that the user can mend the file by hand.
    std::string fault;
    bool operator==(const Malformed&) const = default;
};
struct Invalid {
    std::vector<std::string> problems;
    bool operator==(const Invalid&) const = default;
};
struct NotJSON : std::monostate {};
struct WrongFormat : std::monostate {};
struct ICloudSyncFile : std::monostate {};

} // namespace SettingsError

/// Why a settings file cannot be imported.
using SettingsDocumentError =
    std::variant<SettingsError::UnsupportedVersion, SettingsError::Malformed, SettingsError::Invalid,
                 SettingsError::NotJSON, SettingsError::WrongFormat, SettingsError::ICloudSyncFile>;

std::string description(const SettingsDocumentError& error);

} // namespace nimbrel
