#pragma once

#include <variant>

#include "Models/NimbrelConfiguration.h"

namespace nimbrel {

namespace Load {

struct Loaded {
    NimbrelConfiguration configuration;
    bool operator==(const Loaded&) const = default;
};

/// The file is there but cannot be used.
struct Recovered {
    /// Where it was set aside. Without a backup the file is the only copy and must not be written over.
    std::optional<std::string> backup;
    /// For the user.
    std::string reason;
    bool operator==(const Recovered&) const = default;
};

/// There is no file yet.
struct Fresh {
    bool operator==(const Fresh&) const = default;
};

} // namespace Load

using ConfigurationLoad = std::variant<Load::Loaded, Load::Recovered, Load::Fresh>;

/// Where the application keeps the user's configuration.
class ConfigurationStoring {
public:
    virtual ~ConfigurationStoring() = default;

    /// Never throws, and never deletes anything.
    virtual ConfigurationLoad load() = 0;
    /// Throws an error that can be shown; what was stored before then stays.
    virtual void save(const NimbrelConfiguration& configuration) = 0;
};

} // namespace nimbrel
