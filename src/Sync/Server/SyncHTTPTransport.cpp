/*
 * Carries the sealed blob to and from the service as JSON over signed HTTP requests. Fetching,
 * putting and removing go through send, which returns the body of a 200 reply and turns other
 * replies and HTTPError into SyncServerError. The body is then decoded, and one that does not
 * parse becomes an error of kind server.
 */
#include "Sync/Server/SyncHTTPTransport.h"

#include <fmt/format.h>

#include "Base/Collections.h"
#include "IPC/HelperCoding.h"
#include "Sync/Service/ServiceProblem.h"

namespace nimbrel {
namespace {

using Kind = SyncServerError::Kind;

struct BlobReply {
    std::int64_t revision = 0;
    std::optional<std::string> ciphertext;
    std::optional<std::string> updatedAt;
    std::optional<std::string> device;
};
BOOST_DESCRIBE_STRUCT(BlobReply, (), (revision, ciphertext, updatedAt, device))

struct RevisionReply {
    std::int64_t revision = 0;
};
BOOST_DESCRIBE_STRUCT(RevisionReply, (), (revision))

template <class Value>
Value parsed(std::optional<Value> value) {
    if (!value) throw SyncServerError(Kind::server, SyncServerText::unparsedReply());
    return std::move(*value);
}

std::int64_t revisionIn(const std::string& body) {
    return parsed(HelperCoding::tryDecode<RevisionReply>(body)).revision;
}

SyncServerError failure(const ServiceProblem& problem) {
    // The specific cases come first because 412, 413, 429 and the signed-out 403 and 404 would
    // also pass isRejection, which takes 400 to 499.
    if (problem.status == 412) return SyncServerError::conflict(problem.revision);
    if (problem.status == 413) return SyncServerError::tooLarge();
    if (problem.isRateLimited()) return SyncServerError::rateLimited();
    if (problem.isSignedOut()) return {Kind::signedOut, problem.message};
    return {problem.isRejection() ? Kind::rejected : Kind::server, problem.message};
}

} // namespace

Task<SyncServerBlob> SyncHTTPTransport::fetch() {
    BlobReply reply = parsed(HelperCoding::tryDecode<BlobReply>(co_await send("GET")));
    SyncServerBlob blob{.revision = reply.revision,
                        .updatedAt = Date::parseISO8601(reply.updatedAt.value_or("")),
                        .device = reply.device};
    // Ciphertext that is present but does not decode is an error, not an absent blob.
    if (reply.ciphertext) blob.ciphertext = parsed(base64Decoded(*reply.ciphertext));
    co_return blob;
}

Task<std::int64_t> SyncHTTPTransport::put(Bytes ciphertext, std::int64_t ifRevision) {
    // The limit counts raw bytes: 1048576 of them pass and grow to 1398104 characters in base64.
    if (ciphertext.size() > maximumCiphertext) throw SyncServerError::tooLarge();
    std::string body = HelperCoding::encode(Json::object().set("ciphertext", base64Encoded(ciphertext)));
    // Revision 7 goes out as "7" with its quotes, the form of an HTTP entity tag; a 412 reply
    // becomes a conflict.
    HTTPHeaders condition{{"If-Match", fmt::format("\"{}\"", ifRevision)}};
    co_return revisionIn(co_await send("PUT", std::move(body), std::move(condition)));
}

Task<std::int64_t> SyncHTTPTransport::remove() {
    co_return revisionIn(co_await send("DELETE"));
}

Task<std::string> SyncHTTPTransport::send(std::string method, std::optional<std::string> body,
                                          HTTPHeaders headers) const {
    auto request = service.signedRequest(method, path, std::move(body));
    if (!request) throw SyncServerError(Kind::signedOut, SyncServerText::notSignedIn());
    // The signature covers method, path, time and body, so headers added after signing do not
    // spoil it.
    append(request->headers, headers);
    try {
        HTTPResponse reply = co_await service.perform(std::move(*request));
        if (reply.status != 200) throw failure(ServiceProblem::withRevision(reply));
        co_return std::move(reply.body);
    } catch (const HTTPError& error) {
        throw SyncServerError(Kind::network, error.what());
    }
}

} // namespace nimbrel
