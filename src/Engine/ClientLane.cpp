#include "Engine/ClientLane.h"

#include "Base/ScopeExit.h"

namespace nimbrel {

ClientLane::ClientLane(Mailbox engineMailbox, std::size_t maxWaiting, Run runRequest)
    : mailbox(std::move(engineMailbox)), capacity(maxWaiting), run(std::move(runRequest)) {}

bool ClientLane::submit(Request request) {
    std::deque<Request> abandoned;
    auto [accepted, post] = waiting.withLock([&](Waiting& lane) {
        if (lane.requests.size() >= capacity) abandoned = dropAbandoned(lane.requests);
        if (lane.requests.size() >= capacity) return std::pair(false, false);
        lane.requests.push_back(std::move(request));
        return std::pair(true, !std::exchange(lane.posted, true));
    });
    if (post) mailbox.post([this] { runNext(); });
    return accepted;
}

void ClientLane::runNext() {
    // Posted anew behind whatever came meanwhile, which therefore goes first.
    ScopeExit next([this] {
        bool more = waiting.withLock([](Waiting& lane) { return lane.posted = !lane.requests.empty(); });
        if (more) mailbox.post([this] { runNext(); });
    });
    while (auto first = waiting.withLock([](Waiting& lane) {
        std::optional<Request> front;
        if (!lane.requests.empty()) front = std::move(lane.requests.front()), lane.requests.pop_front();
        return front;
    })) {
        if (first->stillAsked && !first->stillAsked()) continue;
        first->reply(run(std::move(first->request)));
        return;
    }
}

std::deque<ClientLane::Request> ClientLane::dropAbandoned(std::deque<Request>& requests) {
    std::deque<Request> kept, dropped;
    for (Request& request : requests) {
        bool asked = !request.stillAsked || request.stillAsked();
        (asked ? kept : dropped).push_back(std::move(request));
    }
    requests = std::move(kept);
    return dropped;
}

} // namespace nimbrel
