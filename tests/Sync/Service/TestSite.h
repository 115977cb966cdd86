#pragma once

#include "Base/Json.h"
#include "Sync/Service/WebServiceClient.h"
#include "support/Web/LoopbackServer.h"

namespace nimbrel::test {

/// A small web service on loopback with one slot and one synced blob. It checks each Ed25519 signature against the
/// bytes that really arrived. Its resources lie under "/app", so the signed path is not the requested one.
class TestSite {
public:
    /// Registers a device with a new key.
    WebServiceAccess signIn(const std::string& device);
    /// The next request gets this reply whatever it asks; without one it stalls.
    void interceptNext(std::optional<HTTPResponse> reply);

    std::vector<HTTPRequest> requests() const { return server.requests(); }

private:
    struct State {
        std::optional<HTTPResponse> respond(const HTTPRequest& request);
        std::optional<HTTPResponse> refuseIdentity(const HTTPRequest& request) const;
        HTTPResponse claim(const std::string& device, const Json& body);
        HTTPResponse hold(const Json& body);
        HTTPResponse sync(const HTTPRequest& request);
        Json slotReply(const std::string& you) const;

        std::map<std::string, Bytes> publicKeys;
        std::optional<std::optional<HTTPResponse>> intercepted;
        Json slot = Json::object();
        std::int64_t revision = 0;
        std::optional<Json> ciphertext;
    };

    LockedBox<State> state;
    LoopbackServer server{[this](const HTTPRequest& request) {
        return state.withLock([&](State& site) { return site.respond(request); });
    }};
};

} // namespace nimbrel::test
