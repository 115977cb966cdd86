#pragma once

#include <tl/expected.hpp>

#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"
#include "Settings/SettingsDocumentError.h"

namespace nimbrel {

/// The file that carries a user's connections to another computer. Passwords and keys stand in it in the clear, so
/// write it with `fileMode`. The direct settings and the sync book stay behind.
struct SettingsDocument {
    static constexpr std::string_view format = "nimbrel-settings";
    /// The version that is written, and the newest that is read.
    static constexpr int version = 2;
    static constexpr int oldestVersion = 1;
    static constexpr std::string_view fileExtension = "nimbrel.json";
    static constexpr int fileMode = 0600;

    NimbrelConfiguration configuration;
    SecretsBundle secrets;
    std::optional<Date> exportedAt;

    std::string encoded() const;
    /// Gives only a document that is normalised and valid.
    [[nodiscard]] static tl::expected<SettingsDocument, SettingsDocumentError> decode(std::string_view text);

    /// How many connections, exits and direct lines it holds.
    std::string summary() const;

    bool operator==(const SettingsDocument&) const = default;
};

} // namespace nimbrel
