/*
 * Builds the key ring from base64 text; an entry skipped here later makes its catalogs fail as
 * signed by an unknown key.
 */
#include "DirectSets/Catalog/SigningKeyring.h"

namespace nimbrel {

SigningKeyring SigningKeyring::base64(const std::map<std::string, std::string>& encodedKeys) {
    constexpr std::size_t keySize = 32;
    SigningKeyring ring;
    for (const auto& [id, text] : encodedKeys) {
        if (auto key = base64Decoded(text); key && key->size() == keySize) ring.keys.emplace(id, std::move(*key));
    }
    return ring;
}

} // namespace nimbrel
