#include "Forwarder/QueryLoop.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Base/Clock.h"
#include "Forwarder/StreamFraming.h"

namespace nimbrel {
namespace {

// Other sockets are tagged with their own number, which is never one of these.
constexpr std::uint64_t datagramsTag = ~std::uint64_t{0};
constexpr std::uint64_t connectionsTag = datagramsTag - 1;
constexpr std::uint64_t stopTag = datagramsTag - 2;
/// Datagrams and connections taken in one turn, so that upstream replies are not kept waiting behind a flood.
constexpr int takenPerTurn = 32;
/// How long a loop with the relay's only query in hand looks for its reply before it sleeps. A server nearby answers
/// within it, and the wake-up after sleeping would take about as long as the server's own work.
constexpr Seconds replySpin = 60e-6;
/// The spin is spent only while the last reply came within this, sleep and all: a server across a tunnel takes
/// milliseconds, and looking for its reply would only burn them.
constexpr Seconds nearbyReply = 1e-3;
/// How long a loop that has just answered looks for the next query before it sleeps. A client that asks one name
/// after another sends its next within it, and would otherwise wait for the loop to wake up.
constexpr Seconds querySpin = 50e-6;
constexpr Seconds replyWriteLimit = 2;
/// Out of descriptors, accepting fails again at once; the loop tries again after this.
constexpr Seconds acceptPause = 0.05;

/// A socket that cannot be watched only loses its replies: its query still ends at its deadline.
bool watch(int epollSet, int descriptor, std::uint64_t tag, std::uint32_t events = EPOLLIN) {
    epoll_event event{.events = events, .data = {.u64 = tag}};
    return ::epoll_ctl(epollSet, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

/// For a socket that may be new under an old number.
void watchAgain(int epollSet, int descriptor, std::uint32_t events) {
    epoll_event event{.events = events, .data = {.u64 = static_cast<std::uint64_t>(descriptor)}};
    if (::epoll_ctl(epollSet, EPOLL_CTL_MOD, descriptor, &event) != 0 && errno == ENOENT) {
        ::epoll_ctl(epollSet, EPOLL_CTL_ADD, descriptor, &event);
    }
}

} // namespace

struct QueryLoop::Pending {
    Pending(Places::Place held, DNSQuery asked, const sockaddr_in& from, QueryResolver::Destination to,
            const DNSForwarderTiming& timing, UpstreamSockets& sockets)
        : place(std::move(held)),
          query(std::move(asked)),
          client(from),
          destination(std::move(to)),
          exchange(query, *destination.upstream, timing, sockets) {}

    Places::Place place;
    const Seconds started = Clock::system().uptime();
    const DNSQuery query;
    const sockaddr_in client;
    const QueryResolver::Destination destination;
    StagedUDPExchange exchange;
    std::size_t watchedSockets = 0;
};

/// A client's TCP connection. Its queries are answered one after the other, in order: while one is asked upstream the
/// client is not watched, and what it sends meanwhile waits in the system.
struct QueryLoop::Stream {
    struct Asked {
        Asked(Places::Place held, DNSQuery asked, QueryResolver::Destination to, const DNSForwarderTiming& timing)
            : place(std::move(held)),
              query(std::move(asked)),
              destination(std::move(to)),
              exchange(query, *destination.upstream, timing) {}

        Places::Place place;
        const Seconds started = Clock::system().uptime();
        const DNSQuery query;
        const QueryResolver::Destination destination;
        StreamExchange exchange;
        int watchedSocket = -1;
    };

    Stream(FileDescriptor socket, Places::Place held, const SenderOnce& who, Seconds idle)
        : client(std::move(socket)), place(std::move(held)), sender(who), idleEnd(idle) {}

    /// When it has waited long enough for what it waits for.
    Seconds nextTime() const {
        if (!unsent.empty()) return writeEnd;
        if (asked) return asked->exchange.nextTime();
        return reader.hasBegun() ? readEnd : idleEnd;
    }
    bool isBetweenQueries() const { return unsent.empty() && !asked && !reader.hasBegun(); }

    FileDescriptor client;
    Places::Place place;
    SenderOnce sender;
    std::uint32_t watched = 0;
    StreamFraming::Reader reader;
    /// Counted from the read of the last query's body, so that a client cannot hold its place by asking slowly.
    Seconds idleEnd;
    /// For the length, and then for the body, of the query being read.
    Seconds readEnd = 0;
    Bytes unsent;
    Seconds writeEnd = 0;
    std::unique_ptr<Asked> asked;
};

QueryLoop::QueryLoop(ListeningSockets& served, ForwarderRun& run, int stop, std::atomic<bool>& busy)
    : sockets(served),
      shared(run),
      resolver(*run.resolver),
      epollSet(::epoll_create1(EPOLL_CLOEXEC)),
      stopSignal(stop),
      busyWatch(busy),
      upstreamSockets(run.portsReturning) {
    // Without a set of its own the loop serves nothing, and the others do its share.
    listening = static_cast<bool>(epollSet) && watch(epollSet.get(), stopSignal, stopTag) &&
                sockets.watchDatagrams(epollSet.get(), datagramsTag) &&
                sockets.watchConnections(epollSet.get(), connectionsTag);
}

QueryLoop::~QueryLoop() {
    sockets.forgetWatcher(epollSet.get());
}

void QueryLoop::run() {
    while (listening || !pending.empty() || !streams.empty()) {
        waitAndServe();
        advanceStages();
        advanceStreams();
        if (listening && !sockets.isOpen()) stopListening();
    }
}

void QueryLoop::waitAndServe() {
    // Only a relay at rest: under load the next query comes soon enough, and the processor is better spent on it.
    if (std::exchange(answered, false) && listening && shared.queries.inUse() == 0 && serveBusily()) return;
    std::array<epoll_event, 32> events;
    Seconds left = std::max(0.0, nextTime() - Clock::system().uptime());
    int timeout = std::isinf(left) ? -1 : static_cast<int>(std::ceil(left * 1000));
    int count = ::epoll_wait(epollSet.get(), events.data(), static_cast<int>(events.size()), timeout);
    serve(std::span(events).first(std::max(count, 0)));
}

bool QueryLoop::serveBusily() {
    // One loop is enough to catch the next query, and the others sleep.
    if (busyWatch.exchange(true)) return false;
    upstreamSockets.prepare();
    // With nothing else to wait for, the datagram is taken straight from the socket, which is quicker than asking
    // the set first. A connection or the closing waits for the next turn.
    bool datagramsOnly = pending.empty() && streams.empty();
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
    if (datagram) takeIn(datagram->message, datagram->sender);
    serve(std::span(events).first(count));
    return datagram || count > 0;
}

void QueryLoop::serve(std::span<const epoll_event> events) {
    for (const epoll_event& event : events) {
        std::uint64_t tag = event.data.u64;
        if (tag == datagramsTag) {
            if (listening) receiveDatagrams();
        } else if (tag == connectionsTag) {
            if (listening) acceptConnections();
        } else if (tag == stopTag) {
            if (listening) stopListening();
        } else if (auto owner = owners.find(static_cast<int>(tag)); owner != owners.end()) {
            // A copy: serving it may forget the socket.
            serve(static_cast<int>(tag), Owner(owner->second));
        }
    }
}

void QueryLoop::serve(int socket, const Owner& owner) {
    switch (owner.role) {
        case Owner::Role::datagramUpstream:
            if (owner.query->exchange.receive(socket)) finish(owner.query);
            return;
        case Owner::Role::client: return serveClient(owner.stream);
        case Owner::Role::streamUpstream: return proceedUpstream(owner.stream);
    }
}

void QueryLoop::stopListening() {
    listening = false;
    // The signal stays readable, and would wake this loop for as long as its last queries take.
    ::epoll_ctl(epollSet.get(), EPOLL_CTL_DEL, stopSignal, nullptr);
    // A connection ends before its next query; one with a query in hand still gets its answer.
    for (auto stream = streams.begin(); stream != streams.end();) {
        auto next = std::next(stream);
        if (stream->isBetweenQueries()) close(stream);
        stream = next;
    }
}

Seconds QueryLoop::nextTime() const {
    Seconds next = std::numeric_limits<Seconds>::infinity();
    for (const Pending& query : pending) next = std::min(next, query.exchange.nextTime());
    for (const Stream& stream : streams) next = std::min(next, stream.nextTime());
    if (acceptPausedUntil > 0) next = std::min(next, acceptPausedUntil);
    return next;
}

// Datagrams

void QueryLoop::receiveDatagrams() {
    for (int count = 0; count < takenPerTurn; ++count) {
        auto datagram = sockets.receiveNow(buffer);
        if (!datagram) return;
        takeIn(datagram->message, datagram->sender);
    }
}

void QueryLoop::takeIn(ByteView message, const sockaddr_in& client) {
    auto query = DNSQuery::parse(message);
    if (!query) return;
    auto answerWith = [&](const std::optional<Bytes>& answer) {
        if (answer) reply(*answer, client);
    };
    // No reply could ever match a question that does not read, so forwarding it would only hold a place until the
    // deadline.
    if (!query->question()) return answerWith(query->formatError());
    // The self-test takes no place: a silent upstream fills them all, and must not look like a dead forwarder.
    if (auto answer = resolver.answerLocally(*query)) return answerWith(answer);
    auto place = shared.queries.take([&] { return senderOf(IPPROTO_UDP, sockets.local(), client); });
    if (!place) return answerWith(resolver.fail(*query));
    auto destination = resolver.destinationOf(*query);
    if (!destination) return answerWith(resolver.fail(*query));
    auto taken = pending.emplace(pending.end(), std::move(place), std::move(*query), client, std::move(*destination),
                                 resolver.timing, upstreamSockets);
    if (taken->exchange.hasEnded()) return finish(taken);
    // Only a relay at rest: under load the loop has other datagrams to take. A reply found so is found before its
    // socket is watched, which saves adding it to the set and taking it out again.
    if (upstreamIsNear && shared.queries.inUse() == 1 && awaitReplyBriefly(taken)) return;
    watchNewSockets(taken);
}

bool QueryLoop::awaitReplyBriefly(PendingQuery query) {
    const std::vector<int>& asked = query->exchange.sockets();
    if (asked.size() != 1) return false;
    for (Deadline spin(replySpin); !spin.expired();) {
        if (query->exchange.receive(asked.front())) {
            finish(query);
            return true;
        }
    }
    return false;
}

void QueryLoop::advanceStages() {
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

void QueryLoop::watchNewSockets(PendingQuery query) {
    const std::vector<int>& all = query->exchange.sockets();
    for (; query->watchedSockets < all.size(); ++query->watchedSockets) {
        int socket = all[query->watchedSockets];
        if (watch(epollSet.get(), socket, static_cast<std::uint64_t>(socket))) {
            owners[socket] = {.role = Owner::Role::datagramUpstream, .query = query, .stream = {}};
        }
    }
}

void QueryLoop::finish(PendingQuery query) {
    for (int socket : query->exchange.sockets()) owners.erase(socket);
    auto upstreamReply = query->exchange.takeReply();
    upstreamIsNear = upstreamReply && Clock::system().uptime() - query->started <= nearbyReply;
    auto answer = resolver.complete(query->query, query->destination, std::move(upstreamReply), query->started);
    // A client's next query may follow at once, on another loop, and where the system has few ports to give, it
    // could find them all still taken by this one. The place goes before the client hears back; the ports go right
    // after, and meanwhile a loop that finds none free waits for them. The rest of the query goes last, for closing
    // its sockets takes longer than handing back their ports.
    query->place.giveBack();
    {
        UpstreamSockets::Returning returning(upstreamSockets);
        // Closed meanwhile, the socket sends nothing; the query still counts.
        if (answer) reply(*answer, query->client);
        query->exchange.givePortsBack();
    }
    // A socket may outlive its query, to serve the loop's next one, and must not be watched meanwhile.
    const std::vector<int>& asked = query->exchange.sockets();
    for (std::size_t index = 0; index < query->watchedSockets; ++index) {
        ::epoll_ctl(epollSet.get(), EPOLL_CTL_DEL, asked[index], nullptr);
    }
    pending.erase(query);
}

void QueryLoop::reply(ByteView message, const sockaddr_in& client) {
    sockets.send(message, client);
    answered = true;
}

// Connections

void QueryLoop::acceptConnections() {
    for (int count = 0; count < takenPerTurn; ++count) {
        auto [socket, peer] = sockets.acceptNow();
        if (!socket) {
            if (errno == EMFILE || errno == ENFILE) {
                sockets.forgetConnections(epollSet.get());
                acceptPausedUntil = Clock::system().uptime() + acceptPause;
            }
            // A sender from elsewhere is turned away, and whoever comes next may be welcome.
            if (errno == EACCES) continue;
            return;
        }
        SenderOnce sender(IPPROTO_TCP, sockets.local(), peer);
        // Beyond the limit a connection is closed before anything is read from it.
        auto place = shared.connections.take(std::ref(sender));
        if (!place) continue;
        int client = socket.get();
        streams.emplace_front(std::move(socket), std::move(place), sender,
                              Clock::system().uptime() + resolver.timing.tcpIdle);
        owners[client] = {.role = Owner::Role::client, .query = {}, .stream = streams.begin()};
        watchClient(streams.begin(), EPOLLIN);
    }
}

void QueryLoop::serveClient(ClientStream stream) {
    const DNSForwarderTiming& timing = resolver.timing;
    Seconds now = Clock::system().uptime();
    if (!stream->unsent.empty()) {
        if (now >= stream->writeEnd) return close(stream);
        ssize_t sent =
            ::send(stream->client.get(), stream->unsent.data(), stream->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // After half a frame the client could not make sense of another.
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return close(stream);
        if (sent > 0) stream->unsent.erase(stream->unsent.begin(), stream->unsent.begin() + sent);
        if (!stream->unsent.empty()) return watchClient(stream, EPOLLOUT);
    }
    if (stream->asked) return;
    while (true) {
        if (stream->reader.hasBegun() ? now >= stream->readEnd : !listening || now >= stream->idleEnd) {
            return close(stream);
        }
        bool begun = stream->reader.hasBegun();
        bool knewLength = stream->reader.knowsLength();
        auto progress = stream->reader.receive(stream->client.get());
        if (progress == StreamFraming::Reader::Progress::ended) return close(stream);
        // The body has a time of its own, counted from the read of the length.
        if (stream->reader.hasBegun() != begun || stream->reader.knowsLength() != knewLength) {
            stream->readEnd = now + timing.tcpBudget;
        }
        if (progress == StreamFraming::Reader::Progress::partial) return watchClient(stream, EPOLLIN);
        stream->idleEnd = now + timing.tcpIdle;
        takeIn(stream, stream->reader.take());
        if (stream->asked || !stream->unsent.empty()) return;
    }
}

void QueryLoop::takeIn(ClientStream stream, Bytes message) {
    auto query = DNSQuery::parse(message);
    // What is no query is passed over, and the connection stays open.
    if (!query) return;
    if (!query->question()) return answer(stream, query->formatError());
    if (auto reply = resolver.answerLocally(*query)) return answer(stream, std::move(reply));
    auto place = shared.queries.take(std::ref(stream->sender));
    if (!place) return answer(stream, resolver.fail(*query));
    auto destination = resolver.destinationOf(*query);
    if (!destination) return answer(stream, resolver.fail(*query));
    stream->asked =
        std::make_unique<Stream::Asked>(std::move(place), std::move(*query), std::move(*destination), resolver.timing);
    // Nothing is read from the client until the answer has gone, and a hang-up meanwhile must not wake the loop.
    watchClient(stream, 0);
    if (stream->asked->exchange.socket() >= 0) return watchUpstream(stream);
    // No server could even be tried.
    Stream::Asked& asked = *stream->asked;
    auto reply = resolver.complete(asked.query, asked.destination, asked.exchange.takeReply(), asked.started);
    stream->asked.reset();
    answer(stream, std::move(reply));
}

void QueryLoop::proceedUpstream(ClientStream stream) {
    Stream::Asked& asked = *stream->asked;
    if (!asked.exchange.proceed()) return watchUpstream(stream);
    owners.erase(asked.watchedSocket);
    auto reply = resolver.complete(asked.query, asked.destination, asked.exchange.takeReply(), asked.started);
    stream->asked.reset();
    answer(stream, std::move(reply));
    serveClient(stream);
}

void QueryLoop::answer(ClientStream stream, std::optional<Bytes> reply) {
    if (!reply) return;
    stream->unsent = StreamFraming::frame(*reply);
    stream->writeEnd = Clock::system().uptime() + replyWriteLimit;
    ssize_t sent =
        ::send(stream->client.get(), stream->unsent.data(), stream->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) stream->unsent.erase(stream->unsent.begin(), stream->unsent.begin() + sent);
    // What is left, or the failure, is for the next turn.
    if (!stream->unsent.empty()) watchClient(stream, EPOLLOUT);
}

void QueryLoop::watchClient(ClientStream stream, std::uint32_t events) {
    if (events == stream->watched) return;
    int client = stream->client.get();
    epoll_event event{.events = events, .data = {.u64 = static_cast<std::uint64_t>(client)}};
    int operation = events == 0 ? EPOLL_CTL_DEL : stream->watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(epollSet.get(), operation, client, &event) == 0) stream->watched = events;
}

void QueryLoop::watchUpstream(ClientStream stream) {
    Stream::Asked& asked = *stream->asked;
    int socket = asked.exchange.socket();
    if (socket != asked.watchedSocket) {
        owners.erase(asked.watchedSocket);
        asked.watchedSocket = socket;
        owners[socket] = {.role = Owner::Role::streamUpstream, .query = {}, .stream = stream};
    }
    watchAgain(epollSet.get(), socket, asked.exchange.events());
}

void QueryLoop::advanceStreams() {
    Seconds now = Clock::system().uptime();
    if (acceptPausedUntil > 0 && now >= acceptPausedUntil) {
        acceptPausedUntil = 0;
        if (listening) sockets.watchConnections(epollSet.get(), connectionsTag);
    }
    for (auto stream = streams.begin(); stream != streams.end();) {
        auto next = std::next(stream);
        if (now >= stream->nextTime()) {
            if (stream->asked) {
                proceedUpstream(stream);
            } else {
                serveClient(stream);
            }
        }
        stream = next;
    }
}

void QueryLoop::close(ClientStream stream) {
    owners.erase(stream->client.get());
    if (stream->asked) owners.erase(stream->asked->watchedSocket);
    streams.erase(stream);
}

} // namespace nimbrel
