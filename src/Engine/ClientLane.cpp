#include "Engine/ClientLane.h"

#include <algorithm>

#include "Base/ScopeExit.h"
#include "IPC/PoolControl.h"

namespace nimbrel {

ClientLane::ClientLane(Mailbox engineMailbox, Quota laneQuota)
    : mailbox(std::move(engineMailbox)),
      quota(poolsAreOneForAll() ? Quota{laneQuota.total, 0, laneQuota.total} : laneQuota) {}

bool ClientLane::submit(Request request) {
    std::deque<Request> abandoned;
    uid_t user = poolUser(request.user);
    auto [accepted, post] = waiting.withLock([&](Waiting& lane) {
        if (lane.isFullFor(user, quota)) abandoned = lane.takeAbandoned();
        if (lane.isFullFor(user, quota)) return std::pair(false, false);
        std::deque<Request>& mine = lane.byUser[user];
        // One who had nothing waiting goes next: a user with a queue of its own has just had its turn, or will soon.
        if (mine.empty()) lane.turns.push_front(user);
        mine.push_back(std::move(request));
        ++lane.count;
        if (user != 0) ++lane.ofOthers;
        return std::pair(true, !std::exchange(lane.posted, true));
    });
    if (post) mailbox.post([this] { runNext(); });
    return accepted;
}

void ClientLane::runNext() {
    // Posted anew behind whatever came meanwhile, which therefore goes first.
    ScopeExit next([this] {
        bool more = waiting.withLock([](Waiting& lane) { return lane.posted = lane.count > 0; });
        if (more) mailbox.post([this] { runNext(); });
    });
    while (auto first = waiting.withLock([](Waiting& lane) { return lane.takeNext(); })) {
        if (first->stillAsked && !first->stillAsked()) continue;
        first->reply(first->work());
        return;
    }
}

bool ClientLane::Waiting::isFullFor(uid_t user, const Quota& limits) const {
    if (count >= limits.total) return true;
    if (user == 0) return false;
    auto mine = byUser.find(user);
    bool atShare = mine != byUser.end() && mine->second.size() >= limits.perUser;
    return atShare || ofOthers >= limits.total - limits.keptForRoot;
}

std::optional<ClientLane::Request> ClientLane::Waiting::takeNext() {
    if (turns.empty()) return std::nullopt;
    uid_t user = turns.front();
    turns.pop_front();
    auto mine = byUser.find(user);
    Request request = std::move(mine->second.front());
    mine->second.pop_front();
    --count;
    if (user != 0) --ofOthers;
    if (mine->second.empty()) {
        byUser.erase(mine);
    } else {
        turns.push_back(user);
    }
    return request;
}

std::deque<ClientLane::Request> ClientLane::Waiting::takeAbandoned() {
    std::deque<Request> dropped;
    for (auto mine = byUser.begin(); mine != byUser.end();) {
        uid_t user = mine->first;
        std::deque<Request>& requests = mine->second;
        std::deque<Request> kept;
        for (Request& request : requests) {
            bool asked = !request.stillAsked || request.stillAsked();
            (asked ? kept : dropped).push_back(std::move(request));
        }
        std::size_t gone = requests.size() - kept.size();
        count -= gone;
        if (user != 0) ofOthers -= gone;
        requests = std::move(kept);
        if (!requests.empty()) {
            ++mine;
            continue;
        }
        std::erase(turns, user);
        mine = byUser.erase(mine);
    }
    return dropped;
}

} // namespace nimbrel
