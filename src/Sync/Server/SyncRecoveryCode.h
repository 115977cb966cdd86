#pragma once

#include <tl/expected.hpp>

#include "Base/Describe.h"
#include "Sync/Server/SyncKey.h"

namespace nimbrel {

enum class SyncRecoveryCodeError { wrongLength, badCharacter, checksum };
BOOST_DESCRIBE_ENUM(SyncRecoveryCodeError, wrongLength, badCharacter, checksum)

/// What the user is told about a mistyped code.
std::string description(SyncRecoveryCodeError error);

/// The sync key in a form that a person can carry to another device: 52 symbols of key and 4 of checksum.
namespace SyncRecoveryCode {

/// Crockford's Base32.
inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/// In groups of four, joined by hyphens.
std::string encode(const SyncKey& key);
/// Forgives letter case, hyphens, white space, and O, I and L typed for digits.
[[nodiscard]] tl::expected<SyncKey, SyncRecoveryCodeError> decode(std::string_view typed);

} // namespace SyncRecoveryCode

} // namespace nimbrel
