#pragma once

#include <map>

#include "Base/Bytes.h"

namespace nimbrel {

/// The Ed25519 public keys of those who may publish a catalog, by key id. The application supplies them.
struct SigningKeyring {
    std::map<std::string, Bytes> keys;

    /// From standard base64; what is not 32 bytes of it is skipped.
    static SigningKeyring base64(const std::map<std::string, std::string>& encodedKeys);
};

} // namespace nimbrel
