#include "Platform/SystemResolver.h"

#include <netdb.h>

#include <future>

#include "Base/ThreadName.h"

namespace nimbrel::SystemResolver {

std::optional<bool> resolves(const std::string& host, Seconds timeout) {
    std::promise<bool> promise;
    std::future<bool> answer = promise.get_future();
    // getaddrinfo cannot be cancelled: past the limit its thread is left to finish alone.
    std::thread([host, outcome = std::move(promise)]() mutable {
        nameThisThread("Nimbrel system resolver");
        const addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
        addrinfo* found = nullptr;
        const bool resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found;
        if (resolved) ::freeaddrinfo(found);
        outcome.set_value(resolved);
    }).detach();
    if (answer.wait_for(std::chrono::duration<Seconds>(timeout)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

} // namespace nimbrel::SystemResolver
