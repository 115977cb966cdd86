/*
 * Declares the transport that reaches the sync service over HTTP, and fixes the path, the size
 * limit and the time-out that it works with.
 */
#pragma once

#include "Sync/Server/SyncServerTransport.h"
#include "Sync/Service/WebServiceClient.h"

namespace nimbrel {

class SyncHTTPTransport final : public SyncServerTransport {
public:
    static constexpr std::string_view path = "/api/v1/sync";
    static constexpr std::size_t maximumCiphertext = 1 << 20;
    // Has effect only when the WebServiceAccess brings no session of its own.
    static constexpr Seconds timeout = 20;

    explicit SyncHTTPTransport(WebServiceAccess access) : service(std::move(access), timeout, std::nullopt) {}

    Task<SyncServerBlob> fetch() override;
    Task<std::int64_t> put(Bytes ciphertext, std::int64_t ifRevision) override;
    Task<std::int64_t> remove() override;

private:
    /// The body of a successful reply.
    Task<std::string> send(std::string method, std::optional<std::string> body = {}, HTTPHeaders headers = {}) const;

    WebServiceClient service;
};

} // namespace nimbrel
