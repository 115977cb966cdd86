/*
 * Defines the changes that Request::UpdateSecrets carries: two structs that set secrets and one
 * that removes them, joined in the SecretsChange variant.
 */
#pragma once

#include <variant>

#include "Base/UUID.h"
#include "Models/SecretsBundle.h"

namespace nimbrel {

namespace SecretsChanges {

struct Internal {
    static constexpr std::string_view caseName = "internal";
    static constexpr std::array jsonKeys{"_0", "_1"};
    UUID id;
    // The whole set of secrets, with no mark for which part of it changed.
    InternalSecrets secrets;
    bool operator==(const Internal&) const = default;
};
BOOST_DESCRIBE_STRUCT(Internal, (), (id, secrets))

struct Exit {
    static constexpr std::string_view caseName = "exit";
    static constexpr std::array jsonKeys{"_0", "_1"};
    UUID id;
    ExitSecrets secrets;
    bool operator==(const Exit&) const = default;
};
BOOST_DESCRIBE_STRUCT(Exit, (), (id, secrets))

struct Remove {
    // Holds only the id, and does not say whether that is a profile or an exit.
    static constexpr std::string_view caseName = "remove";
    static constexpr std::array jsonKeys{"_0"};
    UUID id;
    bool operator==(const Remove&) const = default;
};
BOOST_DESCRIBE_STRUCT(Remove, (), (id))

} // namespace SecretsChanges

/// Sets or removes the secrets of one profile or exit.
using SecretsChange = std::variant<SecretsChanges::Internal, SecretsChanges::Exit, SecretsChanges::Remove>;

} // namespace nimbrel
