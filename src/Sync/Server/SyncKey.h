#pragma once

#include <algorithm>
#include <array>

#include "Base/Crypto.h"

namespace nimbrel {

/// Seals the web service's copy of the settings. Only the user's devices have it.
class SyncKey {
public:
    static constexpr std::size_t byteCount = 32;

    static SyncKey generate() { return SyncKey(Crypto::randomBytes(byteCount)); }
    /// Nothing unless there are exactly `byteCount` bytes.
    static std::optional<SyncKey> make(ByteView bytes) {
        return bytes.size() == byteCount ? std::optional(SyncKey(bytes)) : std::nullopt;
    }

    ByteView bytes() const { return material; }

    bool operator==(const SyncKey&) const = default;

private:
    explicit SyncKey(ByteView exact) { std::ranges::copy(exact, material.begin()); }

    std::array<std::uint8_t, byteCount> material{};
};

/// Where this device keeps its key; the application supplies it. Every operation may throw.
class SyncKeyStore {
public:
    virtual ~SyncKeyStore() = default;

    /// A missing key is nothing, not an error.
    virtual std::optional<SyncKey> load() = 0;
    virtual void save(const SyncKey& key) = 0;
    virtual void forget() = 0;
};

} // namespace nimbrel
