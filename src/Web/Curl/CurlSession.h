#pragma once

#include <atomic>

#include "Base/ThreadPool.h"
#include "Web/HTTPSession.h"

namespace nimbrel {

/// HTTPS through libcurl, on threads of its own. It keeps no cookies, cache or credentials, verifies every
/// certificate, speaks plain HTTP to this machine only and follows no redirect, for signatures and tokens would travel
/// with it.
class CurlSession final : public HTTPSession {
public:
    /// A longer reply fails the request.
    static constexpr std::size_t maximumReplySize = 16 << 20;

    explicit CurlSession(HTTPSessionOptions sessionOptions) : options(std::move(sessionOptions)) {}
    /// Fails the requests that are still under way.
    ~CurlSession() override { closing = true; }

    Task<HTTPResponse> send(HTTPRequest request) override;

private:
    const HTTPSessionOptions options;
    std::atomic<bool> closing = false;
    /// Last: its destructor waits for the transfers, which read the members above.
    ThreadPool transfers;
};

} // namespace nimbrel
