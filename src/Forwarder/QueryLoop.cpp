#include "Forwarder/QueryLoop.h"

#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Base/Clock.h"

namespace nimbrel {
namespace {

// Other sockets are tagged with their own number, which is never one of these.
constexpr std::uint64_t datagramsTag = ~std::uint64_t{0};
constexpr std::uint64_t connectionsTag = datagramsTag - 1;
constexpr std::uint64_t stopTag = datagramsTag - 2;
constexpr std::uint64_t takenOverTag = datagramsTag - 3;
constexpr std::uint64_t joinTag = datagramsTag - 4;
/// How long a loop with the relay's only query in hand looks for its reply before it sleeps. A server nearby answers
/// within it, and the wake-up after sleeping would take about as long as the server's own work.
constexpr Seconds replySpin = 60e-6;
/// The spin is spent only while the last reply came within this, sleep and all: a server across a tunnel takes
/// milliseconds, and looking for its reply would only burn them.
constexpr Seconds nearbyReply = 1e-3;
/// How long a loop that has just answered looks for the next query before it sleeps. A client that asks one name
/// after another sends its next within it, and would otherwise wait for the loop to wake up.
constexpr Seconds querySpin = 50e-6;

/// A socket that cannot be watched only loses its replies: its query still ends at its deadline.
bool watch(int epollSet, int descriptor, std::uint64_t tag, std::uint32_t events = EPOLLIN) {
    epoll_event event{.events = events, .data = {.u64 = tag}};
    return ::epoll_ctl(epollSet, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

} // namespace

struct QueryLoop::Pending {
    Pending(SenderQuota::Slot held, DNSQuery asked, const sockaddr_in& from, QueryResolver::Destination to,
            const DNSForwarderTiming& timing, UpstreamSockets& sockets)
        : slot(std::move(held)),
          query(std::move(asked)),
          client(from),
          destination(std::move(to)),
          exchange(query, *destination.upstream, timing, sockets) {}

    SenderQuota::Slot slot;
    const Seconds started = Clock::system().uptime();
    const DNSQuery query;
    const sockaddr_in client;
    const QueryResolver::Destination destination;
    StagedUDPExchange exchange;
    std::size_t watchedSockets = 0;
};

QueryLoop::QueryLoop(ListeningSockets& served, ForwarderRun& run, int stop, std::atomic<bool>& busy,
                     DatagramTakers& sharedTakers, bool first)
    : sockets(served),
      shared(run),
      resolver(*run.resolver),
      epollSet(::epoll_create1(EPOLL_CLOEXEC)),
      stopSignal(stop),
      takenOverSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      busyWatch(busy),
      takers(sharedTakers),
      takesFirst(first),
      takesDatagrams(first || sharedTakers.othersTake()),
      origin(served.servesGuests() ? SenderOrigin::guest : SenderOrigin::machine),
      upstreamSockets(run.portsBeingReleased, epollSet.get()),
      streams(served, run, epollSet.get(), connectionsTag, takenOverSignal.get()) {
    // Without a set of its own the loop serves nothing, and the others do its share. Without its signal, work that
    // lost its slot still ends at its next turn.
    if (takenOverSignal) watch(epollSet.get(), takenOverSignal.get(), takenOverTag);
    // Without the signal, the loop waits for the datagrams throughout.
    if (!takesFirst && !watch(epollSet.get(), takers.joinSignal(), joinTag, EPOLLIN | EPOLLET)) takesDatagrams = true;
    listening = static_cast<bool>(epollSet) && watch(epollSet.get(), stopSignal, stopTag) &&
                (!takesDatagrams || sockets.watchDatagrams(epollSet.get(), datagramsTag)) &&
                sockets.watchConnections(epollSet.get(), connectionsTag);
}

QueryLoop::~QueryLoop() {
    sockets.forgetWatcher(epollSet.get());
}

void QueryLoop::run() {
    while (listening || !pending.empty() || !streams.isEmpty()) {
        if (listening) {
            sockets.noteTurn();
            followTheTakers();
        }
        waitAndServe();
        advanceStages();
        streams.advance();
        noteBusyTurn();
        if (listening && !sockets.isOpen()) stopListening();
    }
}

void QueryLoop::followTheTakers() {
    if (takesFirst || takesDatagrams == takers.othersTake()) return;
    if (takesDatagrams) {
        sockets.forgetDatagrams(epollSet.get());
        takesDatagrams = false;
    } else {
        takesDatagrams = sockets.watchDatagrams(epollSet.get(), datagramsTag);
    }
}

void QueryLoop::noteBusyTurn() {
    Seconds now = Clock::system().uptime();
    takers.noteBusy(now - turnBegan - std::exchange(spun, 0));
    if (takesFirst) takers.reconsider(now, [this] { return sockets.datagramsWaiting(); });
}

void QueryLoop::waitAndServe() {
    // Only a relay at rest: under load the next query comes soon enough, and the processor is better spent on it.
    // Nor for clients that ask at a pace: the spin would find nothing, and cost more than the wake-up it saves.
    if (std::exchange(answered, false) && askedAtOnce && listening && shared.queries.inUse() == 0 &&
        nextQuerySpin.isWorthIt()) {
        auto found = serveBusily();
        if (found) nextQuerySpin.note(*found);
        if (found.value_or(false)) return;
        askedAtOnce = false;
    }
    std::array<epoll_event, 32> events;
    Seconds left = std::max(0.0, nextTime() - Clock::system().uptime());
    int timeout = std::isinf(left) ? -1 : static_cast<int>(std::ceil(left * 1000));
    int count = ::epoll_wait(epollSet.get(), events.data(), static_cast<int>(events.size()), timeout);
    turnBegan = Clock::system().uptime();
    serve(std::span(events).first(std::max(count, 0)));
}

std::optional<bool> QueryLoop::serveBusily() {
    // One loop is enough to catch the next query, and the others sleep.
    if (busyWatch.exchange(true)) return std::nullopt;
    upstreamSockets.prepare();
    // With nothing else to wait for, the datagram is taken straight from the socket, which is quicker than asking
    // the set first. A connection or the closing waits for the next turn.
    bool datagramsOnly = pending.empty() && streams.isEmpty();
    std::optional<ListeningSockets::Datagram> datagram;
    std::array<epoll_event, 32> events;
    int count = 0;
    for (Deadline spin(querySpin); !datagram && count == 0 && !spin.expired();) {
        if (datagramsOnly) {
            datagram = sockets.receiveNow(buffer);
        } else {
            count = std::max(0, ::epoll_wait(epollSet.get(), events.data(), static_cast<int>(events.size()), 0));
        }
    }
    busyWatch = false;
    turnBegan = Clock::system().uptime();
    if (datagram) takeIn(datagram->message, datagram->sender);
    serve(std::span(events).first(count));
    return datagram || count > 0;
}

void QueryLoop::serve(std::span<const epoll_event> events) {
    for (const epoll_event& event : events) {
        std::uint64_t tag = event.data.u64;
        if (tag == datagramsTag) {
            // The answers so far go before the queries of a batch are asked upstream, which takes a while.
            sendReplies();
            if (listening) receiveDatagrams();
        } else if (tag == connectionsTag) {
            if (listening) streams.acceptConnections();
        } else if (tag == stopTag) {
            if (listening) stopListening();
        } else if (tag == takenOverTag) {
            noteTakenOver();
        } else if (tag == joinTag) {
            // Followed at the next turn.
        } else if (auto owner = owners.find(static_cast<int>(tag)); owner != owners.end()) {
            if (PendingQuery query = owner->second; query->exchange.receive(static_cast<int>(tag))) finish(query);
        } else if (!streams.serve(static_cast<int>(tag))) {
            // An upstream socket kept for the next query, to which a late reply came.
            UpstreamSockets::discardWhatCame(static_cast<int>(tag));
        }
    }
    sendReplies();
}

void QueryLoop::noteTakenOver() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(takenOverSignal.get(), &count, sizeof count);
}

void QueryLoop::stopListening() {
    listening = false;
    // The signal stays readable, and would wake this loop for as long as its last queries take. The sockets may
    // stay open for the loops they were handed over to, and must wake those only.
    ::epoll_ctl(epollSet.get(), EPOLL_CTL_DEL, stopSignal, nullptr);
    sockets.unwatch(epollSet.get());
    streams.stopListening();
}

Seconds QueryLoop::nextTime() const {
    Seconds next = std::numeric_limits<Seconds>::infinity();
    for (const Pending& query : pending) next = std::min(next, query.exchange.nextTime());
    return std::min(next, streams.nextTime());
}

// Datagrams

void QueryLoop::receiveDatagrams() {
    // In one call, which also tells that no more wait.
    std::array<ListeningSockets::Datagram, takenPerTurn> datagrams;
    std::size_t count = sockets.receiveWaiting(batch, datagrams);
    for (const auto& datagram : std::span(datagrams).first(count)) takeIn(datagram.message, datagram.sender);
}

void QueryLoop::takeIn(ByteView message, const sockaddr_in& client) {
    // Measured from the answer to the wake-up that brought this one, hence the margin.
    askedAtOnce = Clock::system().uptime() - answeredAt <= 2 * querySpin;
    auto query = DNSQuery::parse(message);
    if (!query) return;
    auto answerWith = [&](std::optional<Bytes> answer) {
        if (answer) reply(std::move(*answer), client);
    };
    // No reply could ever match a question that does not read, so forwarding it would only hold a slot until the
    // deadline.
    if (!query->question()) return answerWith(query->formatError());
    // The self-test takes no slot: a silent upstream fills them all, and must not look like a dead forwarder.
    if (auto answer = resolver.answerLocally(*query)) return answerWith(std::move(answer));
    auto destination = resolver.destinationOf(*query);
    if (!destination) return answerWith(resolver.fail(*query));
    auto identify = [&] { return senderOf(IPPROTO_UDP, sockets.local(), client, origin); };
    auto slot =
        shared.queries.take(origin, identify, takenOverSignal.get(), ZoneAnswerTimes::of(query->question()->name));
    if (!slot) return answerWith(resolver.fail(*query));
    auto taken = pending.emplace(pending.end(), std::move(slot), std::move(*query), client, std::move(*destination),
                                 resolver.timing, upstreamSockets);
    if (taken->exchange.hasEnded()) return finish(taken);
    // Only a relay at rest: under load the loop has other datagrams to take.
    if (askedAtOnce && upstreamIsNear && shared.queries.inUse() == 1 && upstreamReplySpin.isWorthIt() &&
        awaitReplyBriefly(taken)) {
        return;
    }
    watchNewSockets(taken);
}

bool QueryLoop::awaitReplyBriefly(PendingQuery query) {
    const std::vector<int>& asked = query->exchange.sockets();
    if (asked.size() != 1) return false;
    Seconds began = Clock::system().uptime();
    for (Deadline spin(replySpin); !spin.expired();) {
        if (query->exchange.receive(asked.front())) {
            spun += Clock::system().uptime() - began;
            upstreamReplySpin.note(true);
            finish(query);
            return true;
        }
    }
    spun += Clock::system().uptime() - began;
    upstreamReplySpin.note(false);
    return false;
}

void QueryLoop::advanceStages() {
    Seconds now = Clock::system().uptime();
    for (auto query = pending.begin(); query != pending.end();) {
        auto next = std::next(query);
        if (query->slot.wasTakenOver()) {
            // Its slot went to a newcomer: the query fails as if its time had run out.
            finish(query);
        } else if (now >= query->exchange.nextTime()) {
            if (query->exchange.advance()) {
                watchNewSockets(query);
            } else {
                finish(query);
            }
        }
        query = next;
    }
    sendReplies();
}

void QueryLoop::watchNewSockets(PendingQuery query) {
    // The upstream sockets are in the set from the start; what comes on them goes to their query from now on.
    const std::vector<int>& all = query->exchange.sockets();
    for (; query->watchedSockets < all.size(); ++query->watchedSockets) owners[all[query->watchedSockets]] = query;
}

void QueryLoop::finish(PendingQuery query) {
    for (int socket : query->exchange.sockets()) owners.erase(socket);
    auto upstreamReply = query->exchange.takeReply();
    Seconds took = Clock::system().uptime() - query->started;
    upstreamIsNear = upstreamReply && took <= nearbyReply;
    bool answeredWell = upstreamReply && isFinal(*upstreamReply);
    auto answer = resolver.complete(query->query, query->destination, std::move(upstreamReply), query->started);
    // The slot goes before the client hears back, for its next query may follow at once, on another loop. What a
    // good answer took tells how long a query should keep its slot.
    answeredWell ? query->slot.giveBack(took) : query->slot.giveBack();
    // Closed meanwhile, the socket sends nothing; the query still counts.
    if (answer) reply(std::move(*answer), query->client);
    // Its sockets stay watched for the loop's next queries.
    pending.erase(query);
}

void QueryLoop::reply(Bytes message, const sockaddr_in& client) {
    replies.push_back({std::move(message), client});
}

void QueryLoop::sendReplies() {
    if (replies.empty()) return;
    sockets.send(replies);
    replies.clear();
    answered = true;
    answeredAt = Clock::system().uptime();
}

} // namespace nimbrel
