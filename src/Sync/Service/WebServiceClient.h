#pragma once

#include <functional>
#include <memory>

#include "Base/Clock.h"
#include "Sync/Service/DeviceKey.h"
#include "Web/HTTPSession.h"

namespace nimbrel {

/// How the application reaches the product's web service.
struct WebServiceAccess {
    /// The base URL.
    std::string site;
    /// Null while signed out.
    std::shared_ptr<DeviceKey> key;
    /// Asked afresh for every request; nothing means signed out.
    std::function<std::optional<std::string>()> deviceID;
    std::string userAgent;
    /// Used unchanged. When null, each client makes its own, with `userAgent` and its own time-outs.
    std::shared_ptr<HTTPSession> session;
    const Clock* clock = &Clock::system();
};

/// The request frame that the slot service and the sync service share.
class WebServiceClient {
public:
    WebServiceClient(WebServiceAccess given, Seconds requestTimeout, std::optional<Seconds> resourceTimeout);

    /// A request without the device's identity. A body is JSON.
    HTTPRequest request(std::string_view method, std::string_view path, std::optional<std::string> body) const;
    /// Nothing while the device is signed out. Throws what the key throws.
    std::optional<HTTPRequest> signedRequest(std::string_view method, std::string_view path,
                                             std::optional<std::string> body) const;

    /// Throws HTTPError.
    Task<HTTPResponse> perform(HTTPRequest finished) const { return access.session->send(std::move(finished)); }

private:
    WebServiceAccess access;
};

} // namespace nimbrel
