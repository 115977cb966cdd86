#pragma once

#include <stdexcept>

#include "Base/Task.h"
#include "Web/HTTPMessage.h"

namespace nimbrel {

/// A request that got no complete reply: no connection, a failed TLS check, a time-out.
class HTTPError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What a client asks of a session that is made for it alone.
struct HTTPSessionOptions {
    std::string userAgent;
    /// How long a request may wait without any data moving.
    Seconds requestTimeout = 60;
    /// Shortens the time-out of every request.
    std::optional<Seconds> resourceTimeout;
};

class HTTPSession {
public:
    virtual ~HTTPSession() = default;

    /// Gives the reply whatever its status, a redirect too, or throws HTTPError. Never blocks the caller's queue; any
    /// number of requests may be under way at once.
    virtual Task<HTTPResponse> send(HTTPRequest request) = 0;
};

} // namespace nimbrel
