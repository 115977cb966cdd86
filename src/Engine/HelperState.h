#pragma once

#include <map>

#include "Models/GatewayPause.h"
#include "Models/NimbrelConfiguration.h"

namespace nimbrel {

/// The content of "state.json".
struct HelperState {
    NimbrelConfiguration configuration;
    /// Internal profiles first, in the order of the configuration.
    std::vector<UUID> enabled;
    std::map<UUID, GatewayPause> paused;

    bool operator==(const HelperState&) const = default;

    Json toJson() const;
    static HelperState fromJson(const JsonReader& reader);
};

} // namespace nimbrel
