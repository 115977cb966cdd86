#include "Forwarder/DatagramLoop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ranges>

#include "Base/Clock.h"

namespace nimbrel {
namespace {

// Upstream sockets are tagged with their own number, which is never one of these.
constexpr std::uint64_t listenerTag = ~std::uint64_t{0};
constexpr std::uint64_t stopTag = listenerTag - 1;
/// Datagrams taken from the socket in one turn, so that upstream replies are not kept waiting behind a flood.
constexpr int datagramsPerTurn = 32;
/// How long a loop with the relay's only query in hand looks for its reply before it sleeps. A server nearby answers
/// within it, and the wake-up after sleeping would take about as long as the server's own work.
constexpr Seconds replySpin = 60e-6;

/// A socket that cannot be watched only loses its replies: its query still ends at its deadline.
bool watch(int epollSet, int descriptor, std::uint64_t tag) {
    epoll_event event{.events = EPOLLIN, .data = {.u64 = tag}};
    return ::epoll_ctl(epollSet, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

} // namespace

struct DatagramLoop::Pending {
    Pending(Places::Place held, DNSQuery asked, const sockaddr_in& from, QueryResolver::Destination to,
            const DNSForwarderTiming& timing)
        : place(std::move(held)),
          query(std::move(asked)),
          client(from),
          destination(std::move(to)),
          exchange(query, *destination.upstream, timing) {}

    Places::Place place;
    const Seconds started = Clock::system().uptime();
    const DNSQuery query;
    const sockaddr_in client;
    const QueryResolver::Destination destination;
    StagedUDPExchange exchange;
    std::size_t watchedSockets = 0;
};

DatagramLoop::DatagramLoop(ListeningSockets& served, ForwarderRun& run, int stop)
    : sockets(served),
      shared(run),
      resolver(*run.resolver),
      epollSet(::epoll_create1(EPOLL_CLOEXEC)),
      stopSignal(stop) {
    // Without a set of its own the loop serves nothing, and the others do its share.
    listening = static_cast<bool>(epollSet) && watch(epollSet.get(), stopSignal, stopTag) &&
                sockets.watchDatagrams(epollSet.get(), listenerTag);
}

DatagramLoop::~DatagramLoop() = default;

void DatagramLoop::run() {
    while (listening || !pending.empty()) {
        waitAndServe();
        advanceStages();
        if (listening && !sockets.isOpen()) stopListening();
    }
}

void DatagramLoop::waitAndServe() {
    std::array<epoll_event, 32> events;
    int count = ::epoll_wait(epollSet.get(), events.data(), static_cast<int>(events.size()), millisecondsToNextStage());
    for (int index = 0; index < count; ++index) {
        std::uint64_t tag = events[index].data.u64;
        if (tag == listenerTag) {
            if (listening) receiveDatagrams();
        } else if (tag == stopTag) {
            if (listening) stopListening();
        } else {
            replyFromUpstream(static_cast<int>(tag));
        }
    }
}

void DatagramLoop::receiveDatagrams() {
    for (int count = 0; count < datagramsPerTurn; ++count) {
        auto datagram = sockets.receiveNow(buffer);
        if (!datagram) return;
        takeIn(datagram->message, datagram->sender);
    }
}

void DatagramLoop::takeIn(ByteView message, const sockaddr_in& client) {
    auto query = DNSQuery::parse(message);
    if (!query) return;
    auto reply = [&](const std::optional<Bytes>& answer) {
        if (answer) sockets.send(*answer, client);
    };
    // No reply could ever match a question that does not read, so forwarding it would only hold a place until the
    // deadline.
    if (!query->question()) return reply(query->formatError());
    // The self-test takes no place: a silent upstream fills them all, and must not look like a dead forwarder.
    if (auto answer = resolver.answerLocally(*query)) return reply(answer);
    auto place = shared.queries.take([&] { return senderOf(IPPROTO_UDP, sockets.local(), client); });
    if (!place) return reply(resolver.fail(*query));
    auto destination = resolver.destinationOf(*query);
    if (!destination) return reply(resolver.fail(*query));
    pending.emplace_back(std::move(place), std::move(*query), client, std::move(*destination), resolver.timing);
    watchNewSockets(std::prev(pending.end()));
    // Only a relay at rest: under load the loop has other datagrams to take.
    if (shared.queries.inUse() == 1) awaitReplyBriefly(std::prev(pending.end()));
}

void DatagramLoop::awaitReplyBriefly(std::list<Pending>::iterator query) {
    std::vector<int> asked = query->exchange.sockets();
    if (asked.size() != 1) return;
    for (Deadline spin(replySpin); !spin.expired();) {
        if (query->exchange.receive(asked.front())) return finish(query);
    }
}

void DatagramLoop::replyFromUpstream(int socket) {
    auto found = bySocket.find(socket);
    if (found == bySocket.end()) return;
    auto query = found->second;
    if (query->exchange.receive(socket)) finish(query);
}

void DatagramLoop::advanceStages() {
    Seconds now = Clock::system().uptime();
    for (auto query = pending.begin(); query != pending.end();) {
        auto next = std::next(query);
        if (now >= query->exchange.nextTime()) {
            if (query->exchange.advance()) {
                watchNewSockets(query);
            } else {
                finish(query);
            }
        }
        query = next;
    }
}

void DatagramLoop::watchNewSockets(std::list<Pending>::iterator query) {
    std::vector<int> all = query->exchange.sockets();
    for (; query->watchedSockets < all.size(); ++query->watchedSockets) {
        int socket = all[query->watchedSockets];
        if (watch(epollSet.get(), socket, static_cast<std::uint64_t>(socket))) bySocket[socket] = query;
    }
}

void DatagramLoop::finish(std::list<Pending>::iterator query) {
    for (int socket : query->exchange.sockets()) bySocket.erase(socket);
    auto reply = resolver.complete(query->query, query->destination, query->exchange.takeReply(), query->started);
    // Closed meanwhile, the socket sends nothing; the query still counts.
    if (reply) sockets.send(*reply, query->client);
    pending.erase(query);
}

void DatagramLoop::stopListening() {
    listening = false;
    // The signal stays readable, and would wake this loop for as long as its last queries take.
    ::epoll_ctl(epollSet.get(), EPOLL_CTL_DEL, stopSignal, nullptr);
}

int DatagramLoop::millisecondsToNextStage() const {
    if (pending.empty()) return -1;
    Seconds next = std::ranges::min(
        pending | std::views::transform([](const Pending& query) { return query.exchange.nextTime(); }));
    Seconds left = std::max(0.0, next - Clock::system().uptime());
    return static_cast<int>(std::ceil(left * 1000));
}

} // namespace nimbrel
