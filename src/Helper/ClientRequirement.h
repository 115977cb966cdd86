#pragma once

#include <sys/types.h>

#include "Base/Bytes.h"
#include "Helper/ActingAs.h"

namespace nimbrel {

/// Which programs may talk to the helper, and which bundles may update it.
struct ClientRequirement {
    /// Nothing for "any-program", under which every program is admitted and no bundle can be vouched for.
    std::optional<Bytes> signingKey;

    /// From "any-program" or "signed-by BASE64-ED25519-KEY"; nothing for any other text. A signed requirement also
    /// refuses a client that is being traced, for a debugger can make it say anything.
    static std::optional<ClientRequirement> hardened(std::string_view text);

    /// Whether the program behind a peer, which `peer` gives the ids of, is one of the requirement's. It is read with
    /// the peer's own rights. Root in all its ids that holds rights beyond the helper's own is admitted as root: it
    /// could make any signed program say what it wants.
    bool isSatisfiedBy(pid_t process, const FileIdentity& peer) const;
};

} // namespace nimbrel
