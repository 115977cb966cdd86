#pragma once

#include <map>
#include <tl/expected.hpp>

#include "Base/Bytes.h"

namespace nimbrel {

/// A bundle whose manifest lists the SHA-256 of every other file in it, and is signed. scripts/bundle makes one.
class SignedBundle {
public:
    /// The numbers are shown to the user.
    enum class Fault { notSigned = 1, wrongSignature = 2, filesDiffer = 3, unreadable = 4, noKey = 5 };

    [[nodiscard]] static tl::expected<SignedBundle, Fault> verify(const std::string& path, ByteView publicKey);

    /// Whether an open file has the content that the manifest gives for this path of the bundle.
    bool vouchesFor(const std::string& relativePath, int descriptor) const;

private:
    using Sums = std::map<std::string, std::string>;
    explicit SignedBundle(Sums verified) : sums(std::move(verified)) {}

    Sums sums;
};

} // namespace nimbrel
