#pragma once

#include "Models/SecretsBundle.h"

namespace nimbrel {

/// The application's store of passwords and keys. Called off the main queue, a read and a write possibly at once; both
/// may block. What they throw is shown to the user.
class SecretsVault {
public:
    virtual ~SecretsVault() = default;

    /// An empty bundle when nothing is stored. Throws when the store cannot be read: an empty bundle in its place
    /// would be written back over the real one.
    virtual SecretsBundle read() = 0;
    /// Replaces all that is stored.
    virtual void write(const SecretsBundle& secrets) = 0;
};

} // namespace nimbrel
