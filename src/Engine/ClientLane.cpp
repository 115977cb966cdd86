/*
 * Requests queue here by user, under one lock, until their work may run on the engine's queue.
 * submit admits or refuses a request and posts a run; runNext spends that run on one request that
 * is still asked for; the answer gives the reply, frees the slot and posts the next run. A slot
 * stays counted from submit to the answer, also while the work goes on elsewhere. A user is in
 * turns exactly while byUser has a queue for it, and that queue is not empty.
 */
#include "Engine/ClientLane.h"

#include <algorithm>

#include "Base/ScopeExit.h"
#include "Base/ThreadPriority.h"

namespace nimbrel {
namespace {

constexpr Seconds abandonedLookPeriod = 0.1;

} // namespace

ClientLane::ClientLane(Mailbox engineMailbox, Quota laneQuota, const Clock& time)
    : mailbox(std::move(engineMailbox)), quota(laneQuota), clock(time) {}

bool ClientLane::submit(Request request) {
    // The engine's queue and root's requests take the lock too, and the queue's own.
    ThreadPriority::Ahead ahead;
    // Filled under the lock but declared outside it, so that what was dropped is destroyed only
    // after the lock is released.
    std::deque<Request> abandoned;
    std::optional<Request> displaced;
    uid_t user = request.user;
    auto [accepted, next] = waiting.withLock([&](Waiting& lane) {
        if (lane.isFullFor(user, quota) && lane.mayLookForAbandoned(clock.uptime())) abandoned = lane.takeAbandoned();
        // Someone at its own share displaces nobody. One freed slot is enough, since count never
        // exceeds the total.
        if (lane.isFullFor(user, quota) && !lane.isAtShare(user, quota)) displaced = lane.takeFromTheMost(user);
        if (lane.isFullFor(user, quota)) return std::pair(false, std::optional<Run>());
        std::deque<Request>& mine = lane.byUser[user];
        // Behind every user who waits: one who asks again as soon as it is answered gets one turn in each round,
        // however many ask.
        if (mine.empty()) lane.turns.push_back(user);
        mine.push_back(std::move(request));
        ++lane.count;
        if (user != 0) ++lane.ofOthers;
        return std::pair(true, lane.nextRun());
    });
    // Out of the lock, as the replies are.
    if (displaced && displaced->refused) displaced->refused();
    post(next);
    return accepted;
}

void ClientLane::runNext(unsigned number) {
    // A run that was overtaken by one posted ahead ends here without touching the queues.
    if (!waiting.withLock([&](Waiting& lane) { return lane.startRun(number); })) return;
    // Posted anew behind whatever came meanwhile, which therefore goes first.
    ScopeExit next([this] { post(waiting.withLock([](Waiting& lane) { return lane.nextRun(); })); });
    while (auto first = waiting.withLock([](Waiting& lane) { return lane.takeNext(); })) {
        if (first->stillAsked && !first->stillAsked()) {
            // takeNext has already marked the user as under way, so a dropped request has to give
            // back that mark and its slot before the next one is tried.
            waiting.withLock([&](Waiting& lane) { lane.finish(first->user); });
            continue;
        }
        first->work(answering(*first));
        return;
    }
}

ClientLane::Answer ClientLane::answering(Request& request) {
    // Takes the user and the reply out of the request, which ends with runNext, while the answer
    // may come much later. It must be called once: each call gives back a slot.
    return [this, user = request.user, reply = std::move(request.reply)](HelperResponse response) {
        reply(std::move(response));
        post(waiting.withLock([&](Waiting& lane) {
            lane.finish(user);
            return lane.nextRun();
        }));
    };
}

void ClientLane::post(std::optional<Run> run) {
    if (run) mailbox.post([this, number = run->number] { runNext(number); }, run->lane);
}

bool ClientLane::Waiting::hasTurnDue() const {
    return std::ranges::any_of(turns, [&](uid_t user) { return !underWay.contains(user); });
}

// Say run 7 waits in its turn when root submits: run 8 is posted ahead, and run 7, when it comes,
// no longer matches the number and does nothing. A run already posted ahead is never doubled.
std::optional<ClientLane::Run> ClientLane::Waiting::nextRun() {
    bool rootIsDue = byUser.contains(0) && !underWay.contains(0);
    if (posted && (postedAhead || !rootIsDue)) return std::nullopt;
    if (!hasTurnDue()) return std::nullopt;
    posted = true;
    postedAhead = rootIsDue;
    return Run{++run, rootIsDue ? Mailbox::Lane::ahead : Mailbox::Lane::inTurn};
}

bool ClientLane::Waiting::startRun(unsigned number) {
    if (number != run) return false;
    posted = false;
    return true;
}

bool ClientLane::Waiting::mayLookForAbandoned(Seconds uptime) {
    if (uptime - lookedForAbandoned < abandonedLookPeriod) return false;
    lookedForAbandoned = uptime;
    return true;
}

// With a total of 10 and 2 kept for root, other users are full at 8 between them, while root goes
// on until all 10 are taken.
bool ClientLane::Waiting::isFullFor(uid_t user, const Quota& limits) const {
    if (count >= limits.total) return true;
    if (user == 0) return false;
    return isAtShare(user, limits) || ofOthers >= limits.total - limits.keptForRoot;
}

bool ClientLane::Waiting::isAtShare(uid_t user, const Quota& limits) const {
    return user != 0 && heldBy(user) >= limits.perUser;
}

std::size_t ClientLane::Waiting::heldBy(uid_t user) const {
    auto mine = byUser.find(user);
    // The request under way counts too, or a user would gain a slot each time one of its requests
    // started.
    return (mine == byUser.end() ? 0 : mine->second.size()) + (underWay.contains(user) ? 1 : 0);
}

std::optional<ClientLane::Request> ClientLane::Waiting::takeFromTheMost(uid_t user) {
    auto most = byUser.end();
    for (auto each = byUser.begin(); each != byUser.end(); ++each) {
        // Compares only what is queued, as a request under way can no longer be taken.
        if (each->first != 0 && (most == byUser.end() || each->second.size() > most->second.size())) most = each;
    }
    // Taking one of the user's own, or leaving the other with fewer than this user, would only turn the unfairness
    // round.
    if (most == byUser.end() || most->first == user || most->second.size() < heldBy(user) + 2) return std::nullopt;
    Request newest = std::move(most->second.back());
    most->second.pop_back();
    --count, --ofOthers;
    return newest;
}

std::optional<ClientLane::Request> ClientLane::Waiting::takeNext() {
    auto isDue = [&](uid_t user) { return !underWay.contains(user); };
    // Root's turn comes before anyone else's: the helper's administrator never waits behind the users' work.
    auto next = byUser.contains(0) && isDue(0) ? std::ranges::find(turns, 0) : std::ranges::find_if(turns, isDue);
    if (next == turns.end()) return std::nullopt;
    uid_t user = *next;
    turns.erase(next);
    auto mine = byUser.find(user);
    Request request = std::move(mine->second.front());
    mine->second.pop_front();
    underWay.insert(user);
    if (mine->second.empty()) {
        byUser.erase(mine);
    } else {
        // Goes to the back at once, and is passed over there until finish clears the mark.
        turns.push_back(user);
    }
    return request;
}

void ClientLane::Waiting::finish(uid_t user) {
    underWay.erase(user);
    --count;
    if (user != 0) --ofOthers;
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
        // A turn left without a queue would make takeNext read a user that byUser lacks.
        std::erase(turns, user);
        mine = byUser.erase(mine);
    }
    return dropped;
}

} // namespace nimbrel
