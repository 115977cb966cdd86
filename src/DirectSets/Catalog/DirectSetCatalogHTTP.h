#pragma once

#include "DirectSets/Catalog/DirectSetCatalogTransport.h"
#include "Web/HTTPSession.h"

namespace nimbrel {

/// Asks the product's web service. The request carries no credentials: a catalog is trusted for its signature alone.
class DirectSetCatalogHTTP final : public DirectSetCatalogTransport {
public:
    /// For a session that serves this transport alone.
    static HTTPSessionOptions sessionOptions(std::string userAgent) {
        return {.userAgent = std::move(userAgent), .requestTimeout = 20};
    }

    DirectSetCatalogHTTP(std::string siteURL, std::shared_ptr<HTTPSession> httpSession)
        : site(std::move(siteURL)), session(std::move(httpSession)) {}

    Task<std::optional<DirectSetCatalogReply>> fetch(std::string country, std::optional<std::string> etag) override;

private:
    std::string site;
    std::shared_ptr<HTTPSession> session;
};

} // namespace nimbrel
