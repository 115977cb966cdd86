/*
 * Folds each byte in by exclusive-or before a multiplication that wraps at 64 bits, the length
 * following separately.
 */
#include "Base/ShortDigest.h"

#include <fmt/format.h>

#include <cstdint>

namespace nimbrel {

std::string shortDigest(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3;
    return fmt::format("{:016x}-{}", hash, bytes.size());
}

} // namespace nimbrel
