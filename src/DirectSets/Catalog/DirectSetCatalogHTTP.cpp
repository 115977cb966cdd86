/*
 * Fetches one country's catalog over HTTP and sorts the answer by status: 304 becomes nothing, 200
 * a reply with body and ETag, and any other status a DirectSetCatalogFailure.
 */
#include "DirectSets/Catalog/DirectSetCatalogHTTP.h"

#include "Localization/L10n.h"
#include "Web/URL.h"

namespace nimbrel {

Task<std::optional<DirectSetCatalogReply>> DirectSetCatalogHTTP::fetch(std::string country,
                                                                       std::optional<std::string> etag) {
    HTTPRequest request{.url = URL::withQuery(URL::appendingPath(site, "api/v1/direct-sets"), "country", country)};
    // Without a tag the request is unconditional, so it asks for the whole catalog.
    if (etag) request.headers.emplace_back("If-None-Match", *etag);
    HTTPResponse response = co_await session->send(std::move(request));
    if (response.status == 304) co_return std::nullopt;
    if (response.status != 200) throw DirectSetCatalogFailure(tr("Сайт ответил ошибкой %@", response.status));
    co_return DirectSetCatalogReply{std::move(response.body), response.header("ETag")};
}

} // namespace nimbrel
