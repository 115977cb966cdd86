#pragma once

#include <memory>

#include "Client/ClientState.h"
#include "Client/ConfigurationStoring.h"

namespace nimbrel {

/// The model's use of the configuration store.
class ProfilesFile {
public:
    /// Loads the configuration into the state.
    ProfilesFile(std::shared_ptr<ConfigurationStoring> configurationStore, ClientState& state);

    /// Present when the file could be neither read nor set aside. The model's empty configuration is then a mere
    /// placeholder, which must reach neither the file nor the helper.
    const std::optional<std::string>& lockedBecause() const { return lock; }

    /// Gives the text of a failure.
    [[nodiscard]] std::optional<std::string> write(const NimbrelConfiguration& configuration);

private:
    std::shared_ptr<ConfigurationStoring> store;
    std::optional<std::string> lock;
};

} // namespace nimbrel
