#pragma once

#include <stdexcept>

#include "DirectSets/Catalog/SigningKeyring.h"
#include "Models/DirectSettings.h"

namespace nimbrel {

class DirectSetCatalogError : public std::runtime_error {
public:
    enum class Kind { unsupportedVersion, wrongCountry, unknownKey, malformed, wrongType, badSignature };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, unsupportedVersion, wrongCountry, unknownKey, malformed, wrongType, badSignature)

    explicit DirectSetCatalogError(Kind fault, std::string offending = {});

    Kind kind;
    /// The version, the country or the key id, as it was sent.
    std::string subject;
};

/// A catalog travels as a token: a JSON payload in base64url, a dot, and the signature of that text. Both operations
/// throw DirectSetCatalogError; entries that are neither a network nor a domain are left out in silence.
namespace DirectSetCatalogParser {

inline constexpr std::int64_t version = 1;
inline constexpr std::string_view type = "direct-sets";

/// The token is the member "catalog" of a JSON object.
CachedCatalog parseResponse(std::string_view body, const SigningKeyring& keyring, std::string_view country,
                            std::optional<std::string> etag, Date now);
CachedCatalog parseToken(std::string_view token, const SigningKeyring& keyring, std::string_view country,
                         std::optional<std::string> etag, Date now);

} // namespace DirectSetCatalogParser
} // namespace nimbrel
