/*
 * Answers the clients' requests over loopback from one shared state, which the server callback in
 * the header reaches under a lock. A prepared reply wins over everything; then holding a slot goes
 * by its token alone, and the other calls must first pass the signature check. The state is one
 * slot, one blob and a revision that grows with each accepted change of the blob.
 */
#include "TestSite.h"

#include <fmt/format.h>
#include <sodium.h>

#include "Base/Crypto.h"
#include "Base/JsonCoding.h"

namespace nimbrel::test {
namespace {

constexpr std::string_view root = "/app";
constexpr std::string_view tokenPrefix = "token of ";

struct Ed25519Key final : DeviceKey {
    // The member initializers have already sized both buffers when this body runs, so libsodium
    // has room to write.
    Ed25519Key() { crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), Crypto::randomBytes(32).data()); }

    Bytes sign(ByteView message) const override {
        Bytes signature(crypto_sign_BYTES);
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data());
        return signature;
    }

    Bytes publicKey = Bytes(crypto_sign_PUBLICKEYBYTES);
    Bytes secretKey = Bytes(crypto_sign_SECRETKEYBYTES);
};

HTTPResponse reply(int status, const Json& body) {
    return {status, body.write(JsonStyle::helper)};
}

HTTPResponse problem(int status, const std::string& code) {
    return reply(status, Json::object().set("error", code).set("message", code));
}

} // namespace

WebServiceAccess TestSite::signIn(const std::string& device) {
    auto key = std::make_shared<Ed25519Key>();
    // Signing in again under the same name replaces the public key, and signatures of the earlier
    // access stop matching.
    state.withLock([&](State& site) { site.publicKeys[device] = key->publicKey; });
    return {server.url() + std::string(root), key, [device] { return device; }, "Nimbrel/test"};
}

void TestSite::interceptNext(std::optional<HTTPResponse> next) {
    state.withLock([&](State& site) { site.intercepted.emplace(std::move(next)); });
}

std::optional<HTTPResponse> TestSite::State::respond(const HTTPRequest& request) {
    // The outer optional says that a reply is prepared, the inner one whether to answer at all.
    // The exchange empties the outer, so just one request is caught.
    if (intercepted) return *std::exchange(intercepted, std::nullopt);
    std::string call = request.method + " " + request.url;
    if (call == "POST /app/api/v1/slots/hold") return hold(Json::parse(request.body.value()));
    if (auto refusal = refuseIdentity(request)) return refusal;

    std::string device = request.header("X-Nimbrel-Device").value();
    if (call == "POST /app/api/v1/slots/claim") return claim(device, Json::parse(request.body.value()));
    if (call == "GET /app/api/v1/slots") {
        return reply(200, Json::object().set("you", device).set("slots", Json::Array(slot.find("slot") ? 1 : 0, slot)));
    }
    return request.url == "/app/api/v1/sync" ? sync(request) : problem(404, "no_such_resource");
}

std::optional<HTTPResponse> TestSite::State::refuseIdentity(const HTTPRequest& request) const {
    auto key = publicKeys.find(request.header("X-Nimbrel-Device").value_or(""));
    if (key == publicKeys.end()) return problem(404, "unknown_device");
    // For "/app/api/v1/sync" the signed path is "/api/v1/sync", since the client signs without the
    // root. A request with no body is hashed as empty text.
    std::string text =
        fmt::format("{}\n{}\n{}\n{}", request.method, request.url.substr(root.size()),
                    request.header("X-Nimbrel-Time").value(), Crypto::sha256Hex(request.body.value_or("")));
    Bytes signature = base64Decoded(request.header("X-Nimbrel-Signature").value()).value();
    if (!Crypto::isValidSignature(signature, asBytes(text), key->second)) return problem(401, "bad_signature");
    return std::nullopt;
}

Json TestSite::State::slotReply(const std::string& you) const {
    return Json::object().set("you", you).set("slot", slot);
}

HTTPResponse TestSite::State::claim(const std::string& device, const Json& body) {
    Json holder = Json::object().set("device", device).set("name", *body.find("name")).set("alive", true);
    slot = Json::object().set("slot", *body.find("slot")).set("holder", holder);
    // A pause of 600 seconds starts with 600 remaining; a manual one has null seconds and so null
    // remaining.
    if (const Json* pause = body.find("pause"))
        slot.set("pause", Json(*pause).set("remaining", *pause->find("seconds")));
    return reply(200, slotReply(device).set("token", std::string(tokenPrefix) + device));
}

HTTPResponse TestSite::State::hold(const Json& body) {
    std::string token = *body.find("token")->getIf<std::string>();
    // The device is read back out of the token: "token of b" gives b.
    if (!token.starts_with(tokenPrefix)) return problem(404, "unknown_token");
    if (*body.find("op") == toJson("release")) slot.remove("holder");
    return reply(200, slotReply(token.substr(tokenPrefix.size())));
}

HTTPResponse TestSite::State::sync(const HTTPRequest& request) {
    if (request.method == "PUT") {
        // The writer names the revision it last saw, in quotes. A mismatch returns before anything
        // changes and tells the current revision.
        if (request.header("If-Match") != fmt::format("\"{}\"", revision)) {
            return reply(412, Json::object().set("revision", revision));
        }
        ciphertext = *Json::parse(request.body.value()).find("ciphertext");
    }
    if (request.method == "DELETE") ciphertext.reset();
    // Deleting also raises the revision, so a blob erased at revision 3 differs from one never
    // written at 0.
    if (request.method != "GET") ++revision;
    return reply(200, Json::object().set("revision", revision).set("ciphertext", ciphertext));
}

} // namespace nimbrel::test
