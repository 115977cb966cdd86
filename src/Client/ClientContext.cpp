/*
 * Sends requests to the helper and turns a transport's exceptions into values, so that callers
 * need no try block.
 */
#include "Client/ClientContext.h"

namespace nimbrel {

Task<tl::expected<HelperResponse, std::string>> ClientContext::ask(HelperRequest request) const {
    try {
        co_return co_await environment.transport->send(std::move(request));
    } catch (const std::exception& error) {
        co_return tl::unexpected(std::string(error.what()));
    }
}

Task<Delivery> ClientContext::send(HelperRequest request) const {
    auto answer = co_await ask(std::move(request));
    if (!answer) co_return {Delivery::Outcome::unreachable, answer.error()};
    // A refusal is still an answer, so it counts as failed and not as unreachable. Any other
    // response counts as delivered.
    if (auto* refusal = std::get_if<Response::Failure>(&*answer))
        co_return {Delivery::Outcome::failed, refusal->message};
    co_return {};
}

} // namespace nimbrel
