#pragma once

#include <stdexcept>
#include <string>

#include "Base/Task.h"

namespace nimbrel {

struct DirectSetCatalogReply {
    std::string data;
    std::optional<std::string> etag;

    bool operator==(const DirectSetCatalogReply&) const = default;
};

/// A refusal by the web service, in words for the user.
class DirectSetCatalogFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DirectSetCatalogTransport {
public:
    virtual ~DirectSetCatalogTransport() = default;

    /// Nothing when the catalog is still the one with that entity tag. Throws.
    virtual Task<std::optional<DirectSetCatalogReply>> fetch(std::string country, std::optional<std::string> etag) = 0;
};

} // namespace nimbrel
