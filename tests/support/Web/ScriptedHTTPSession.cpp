/*
 * Records each request and takes its outcome from the script before waiting at the gate, so
 * requests held together keep their replies in sending order.
 */
#include "support/Web/ScriptedHTTPSession.h"

namespace nimbrel::test {

Task<HTTPResponse> ScriptedHTTPSession::send(HTTPRequest request) {
    requests.push_back(std::move(request));
    if (script.empty()) throw HTTPError("no reply was scripted");
    auto outcome = std::move(script.front());
    script.pop_front();
    co_await gate.pass();
    if (const auto* error = std::get_if<HTTPError>(&outcome)) throw *error;
    co_return std::get<HTTPResponse>(std::move(outcome));
}

} // namespace nimbrel::test
