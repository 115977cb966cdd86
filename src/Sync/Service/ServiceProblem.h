#pragma once

#include <cstdint>

#include "Web/HTTPMessage.h"

namespace nimbrel {

/// What the web service says in a reply that is no success.
struct ServiceProblem {
    /// Reads the record that has only "error" and "message".
    explicit ServiceProblem(const HTTPResponse& reply);
    /// Reads the sync service's record, which also has "revision".
    static ServiceProblem withRevision(const HTTPResponse& reply);

    /// The service knows no such account or device.
    bool isSignedOut() const;
    bool isRateLimited() const { return status == 429; }
    /// The fault is the request's, not the service's.
    bool isRejection() const { return status >= 400 && status <= 499; }

    int status;
    /// Machine-readable; empty when the reply has none.
    std::string code;
    /// The service's own words, or else a sentence with the status.
    std::string message;
    /// Of the synced copy; only `withRevision` reads it.
    std::int64_t revision = 0;
};

} // namespace nimbrel
