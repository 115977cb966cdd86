/*
 * Builds the requests to the web service and, for a signed-in device, signs them. signedRequest
 * starts from the plain request and adds the device, the time and a signature; the result is then
 * sent through the session settled in the constructor.
 */
#include "Sync/Service/WebServiceClient.h"

#include <fmt/format.h>

#include "Base/Crypto.h"
#include "Localization/L10n.h"
#include "Web/Curl/CurlSession.h"
#include "Web/URL.h"

namespace nimbrel {

WebServiceClient::WebServiceClient(WebServiceAccess given, Seconds requestTimeout,
                                   std::optional<Seconds> resourceTimeout)
    : access(std::move(given)) {
    // The time-outs apply only to a session made here.
    if (access.session) return;
    access.session =
        std::make_shared<CurlSession>(HTTPSessionOptions{access.userAgent, requestTimeout, resourceTimeout});
}

HTTPRequest WebServiceClient::request(std::string_view method, std::string_view path,
                                      std::optional<std::string> body) const {
    HTTPRequest made{
        .method = std::string(method), .url = URL::appendingPath(access.site, path), .body = std::move(body)};
    if (made.body) made.headers.emplace_back("Content-Type", "application/json");
    made.headers.emplace_back("X-Nimbrel-Language", rawValue(L10n::current()));
    return made;
}

std::optional<HTTPRequest> WebServiceClient::signedRequest(std::string_view method, std::string_view path,
                                                           std::optional<std::string> body) const {
    // With a null key, deviceID is not called.
    auto device = access.key ? access.deviceID() : std::nullopt;
    if (!device) return std::nullopt;

    HTTPRequest made = request(method, path, std::move(body));
    std::string time = std::to_string(static_cast<std::int64_t>(access.clock->now().since1970));
    // The time here and in the header must be the same string; without a body the hash is that of
    // empty text.
    std::string signedText =
        fmt::format("{}\n{}\n{}\n{}", Text::uppercased(method), path, time, Crypto::sha256Hex(made.body.value_or("")));
    // Goes before the language header, which request puts last, so prev has an element to point
    // at.
    made.headers.insert(std::prev(made.headers.end()),
                        {{"X-Nimbrel-Device", *device},
                         {"X-Nimbrel-Time", time},
                         {"X-Nimbrel-Signature", base64Encoded(access.key->sign(asBytes(signedText)))}});
    return made;
}

} // namespace nimbrel
