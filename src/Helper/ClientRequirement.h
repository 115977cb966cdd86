#pragma once

#include <sys/types.h>

#include "Base/Bytes.h"

namespace nimbrel {

/// Which programs may talk to the helper, and which bundles may update it.
struct ClientRequirement {
    /// Nothing for "any-program", under which every program is admitted and no bundle can be vouched for.
    std::optional<Bytes> signingKey;

    /// From "any-program" or "signed-by BASE64-ED25519-KEY"; nothing for any other text. A signed requirement also
    /// refuses a client that is being traced, for a debugger can make it say anything.
    static std::optional<ClientRequirement> hardened(std::string_view text);

    bool isSatisfiedBy(pid_t process) const;
};

} // namespace nimbrel
