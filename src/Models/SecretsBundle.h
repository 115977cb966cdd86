#pragma once

#include <map>

#include "Base/Describe.h"
#include "Base/UUID.h"

namespace nimbrel {

struct InternalSecrets {
    static constexpr bool missingKeysTakeDefaults = true;

    std::string password;

    bool operator==(const InternalSecrets&) const = default;
};
BOOST_DESCRIBE_STRUCT(InternalSecrets, (), (password))

/// WireGuard keys in base64; either may be empty.
struct ExitSecrets {
    std::string privateKey;
    std::string presharedKey;

    bool operator==(const ExitSecrets&) const = default;
};
BOOST_DESCRIBE_STRUCT(ExitSecrets, (), (privateKey, presharedKey))

/// Kept apart from the configuration, so that it can be saved, shown and compared without them.
struct SecretsBundle {
    std::map<UUID, InternalSecrets> internals;
    std::map<UUID, ExitSecrets> exits;

    /// Empty secrets for an id that has none.
    InternalSecrets ofProfile(UUID id) const;
    ExitSecrets ofExit(UUID id) const;

    bool operator==(const SecretsBundle&) const = default;

    Json toJson() const;
    static SecretsBundle fromJson(const JsonReader& reader);
};

} // namespace nimbrel
