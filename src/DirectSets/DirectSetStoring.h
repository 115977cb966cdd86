#pragma once

#include "Base/Task.h"
#include "Models/DirectSettings.h"

namespace nimbrel {

/// The owner of the direct settings.
class DirectSetStoring {
public:
    virtual ~DirectSetStoring() = default;

    virtual const DirectSettings& directSettings() const = 0;
    /// Applies the edit to the current settings and saves them. The store reports its own failures.
    virtual Task<> updateDirect(std::function<void(DirectSettings&)> edit) = 0;
};

} // namespace nimbrel
