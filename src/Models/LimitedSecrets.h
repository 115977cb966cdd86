#pragma once

#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"

namespace nimbrel {

/// Without the secrets of profiles and exits that the configuration does not have.
inline SecretsBundle limitedTo(const NimbrelConfiguration& configuration, SecretsBundle secrets) {
    std::erase_if(secrets.internals, [&](const auto& entry) { return !configuration.profile(entry.first); });
    std::erase_if(secrets.exits, [&](const auto& entry) { return !configuration.exit(entry.first); });
    return secrets;
}

} // namespace nimbrel
