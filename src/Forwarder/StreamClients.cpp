#include "Forwarder/StreamClients.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include "Base/Clock.h"
#include "Forwarder/StreamFraming.h"

namespace nimbrel {
namespace {

/// Connections taken in one turn, so that upstream replies are not kept waiting behind a flood.
constexpr int acceptedPerTurn = 32;
constexpr Seconds replyWriteLimit = 2;
/// Out of descriptors, accepting fails again at once; the loop tries again after this.
constexpr Seconds acceptPause = 0.05;

/// For a socket that may be new under an old number.
void watchAgain(int epollSet, int descriptor, std::uint32_t events) {
    epoll_event event{.events = events, .data = {.u64 = static_cast<std::uint64_t>(descriptor)}};
    if (::epoll_ctl(epollSet, EPOLL_CTL_MOD, descriptor, &event) != 0 && errno == ENOENT) {
        ::epoll_ctl(epollSet, EPOLL_CTL_ADD, descriptor, &event);
    }
}

} // namespace

/// While one query is asked upstream the client is not watched, and what it sends meanwhile waits in the system.
struct StreamClients::Stream {
    struct Asked {
        Asked(SenderQuota::Slot held, DNSQuery asked, QueryResolver::Destination to, const DNSForwarderTiming& timing)
            : slot(std::move(held)),
              query(std::move(asked)),
              destination(std::move(to)),
              exchange(query, *destination.upstream, timing) {}

        SenderQuota::Slot slot;
        const Seconds started = Clock::system().uptime();
        const DNSQuery query;
        const QueryResolver::Destination destination;
        StreamExchange exchange;
        int watchedSocket = -1;
    };

    Stream(FileDescriptor socket, SenderQuota::Slot held, const SenderOnce& who, Seconds idle)
        : client(std::move(socket)), slot(std::move(held)), sender(who), idleEnd(idle) {}

    /// When it has waited long enough for what it waits for.
    Seconds nextTime() const {
        if (!unsent.empty()) return writeEnd;
        if (asked) return asked->exchange.nextTime();
        return reader.hasBegun() ? readEnd : idleEnd;
    }
    bool isBetweenQueries() const { return unsent.empty() && !asked && !reader.hasBegun(); }

    FileDescriptor client;
    SenderQuota::Slot slot;
    SenderOnce sender;
    std::uint32_t watched = 0;
    StreamFraming::Reader reader;
    /// Counted from the read of the last query's body, so that a client cannot hold its slot by asking slowly.
    Seconds idleEnd;
    /// For the length, and then for the body, of the query being read.
    Seconds readEnd = 0;
    Bytes unsent;
    Seconds writeEnd = 0;
    std::unique_ptr<Asked> asked;
    /// Messages in a row that were no query.
    int nonQueries = 0;
};

StreamClients::StreamClients(ListeningSockets& served, ForwarderRun& run, int epoll, std::uint64_t tag, int signal)
    : sockets(served),
      shared(run),
      resolver(*run.resolver),
      epollSet(epoll),
      connectionsTag(tag),
      wakeUp(signal),
      origin(served.servesGuests() ? SenderOrigin::guest : SenderOrigin::machine) {}

StreamClients::~StreamClients() = default;

void StreamClients::acceptConnections() {
    for (int count = 0; count < acceptedPerTurn; ++count) {
        auto [socket, peer] = sockets.acceptNow();
        if (!socket) {
            if (errno == EMFILE || errno == ENFILE) {
                sockets.forgetConnections(epollSet);
                acceptPausedUntil = Clock::system().uptime() + acceptPause;
            }
            // A sender from elsewhere is turned away, and whoever comes next may be welcome.
            if (errno == EACCES) continue;
            return;
        }
        SenderOnce sender(IPPROTO_TCP, sockets.local(), peer, origin);
        auto slot = shared.connections.take(origin, sender, wakeUp, ZoneAnswerTimes::none);
        // Refused, the connection is closed before anything is read from it.
        if (!slot) continue;
        int client = socket.get();
        streams.emplace_front(std::move(socket), std::move(slot), sender,
                              Clock::system().uptime() + resolver.timing.tcpIdle);
        watched[client] = {.stream = streams.begin(), .isUpstream = false};
        watchClient(streams.begin(), EPOLLIN);
    }
}

bool StreamClients::serve(int socket) {
    auto found = watched.find(socket);
    if (found == watched.end()) return false;
    if (found->second.isUpstream) {
        proceedUpstream(found->second.stream);
    } else {
        serveClient(found->second.stream);
    }
    return true;
}

bool StreamClients::writeUnsent(ClientStream stream, Seconds now) {
    if (stream->unsent.empty()) return true;
    if (now >= stream->writeEnd) {
        close(stream);
        return false;
    }
    ssize_t sent =
        ::send(stream->client.get(), stream->unsent.data(), stream->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // After half a frame the client could not make sense of another.
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        close(stream);
        return false;
    }
    if (sent > 0) stream->unsent.erase(stream->unsent.begin(), stream->unsent.begin() + sent);
    if (!stream->unsent.empty()) watchClient(stream, EPOLLOUT);
    return true;
}

void StreamClients::serveClient(ClientStream stream) {
    const DNSForwarderTiming& timing = resolver.timing;
    if (!writeUnsent(stream, Clock::system().uptime()) || !stream->unsent.empty() || stream->asked) return;
    for (int frames = 0; frames < timing.framesPerTurn; ++frames) {
        Seconds now = Clock::system().uptime();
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
        // Closed, answered or asked upstream, the connection waits for something else than its next query.
        if (!takeIn(stream, stream->reader.take()) || stream->asked || !stream->unsent.empty()) return;
    }
    // The rest is still readable, and the loop is woken for it again.
    watchClient(stream, EPOLLIN);
}

bool StreamClients::takeIn(ClientStream stream, Bytes message) {
    auto query = DNSQuery::parse(message);
    // What is no query is passed over, and the connection stays open, but not for ever.
    if (!query) {
        if (++stream->nonQueries < resolver.timing.mostNonQueries) return true;
        close(stream);
        return false;
    }
    stream->nonQueries = 0;
    if (!query->question()) {
        answer(stream, query->formatError());
    } else if (auto reply = resolver.answerLocally(*query)) {
        answer(stream, std::move(reply));
    } else if (auto destination = resolver.destinationOf(*query)) {
        ask(stream, std::move(*query), std::move(*destination));
    } else {
        answer(stream, resolver.fail(*query));
    }
    return true;
}

void StreamClients::ask(ClientStream stream, DNSQuery query, QueryResolver::Destination destination) {
    auto slot = shared.queries.take(origin, stream->sender, wakeUp, ZoneAnswerTimes::of(query.question()->name));
    if (!slot) return answer(stream, resolver.fail(query));
    stream->asked =
        std::make_unique<Stream::Asked>(std::move(slot), std::move(query), std::move(destination), resolver.timing);
    // Nothing is read from the client until the answer has gone, and a hang-up meanwhile must not wake the loop.
    watchClient(stream, 0);
    if (stream->asked->exchange.socket() >= 0) return watchUpstream(stream);
    // No server could even be tried.
    endAsked(stream, stream->asked->exchange.takeReply());
}

void StreamClients::proceedUpstream(ClientStream stream) {
    if (!stream->asked->exchange.proceed()) return watchUpstream(stream);
    endAsked(stream, stream->asked->exchange.takeReply());
    serveClient(stream);
}

void StreamClients::endAsked(ClientStream stream, std::optional<UpstreamReply> reply) {
    Stream::Asked& asked = *stream->asked;
    if (asked.watchedSocket >= 0) watched.erase(asked.watchedSocket);
    auto answered = resolver.complete(asked.query, asked.destination, std::move(reply), asked.started);
    stream->asked.reset();
    answer(stream, std::move(answered));
}

void StreamClients::answer(ClientStream stream, std::optional<Bytes> reply) {
    if (!reply) return;
    stream->unsent = StreamFraming::frame(*reply);
    stream->writeEnd = Clock::system().uptime() + replyWriteLimit;
    ssize_t sent =
        ::send(stream->client.get(), stream->unsent.data(), stream->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) stream->unsent.erase(stream->unsent.begin(), stream->unsent.begin() + sent);
    // What is left, or the failure, is for the next turn.
    if (!stream->unsent.empty()) watchClient(stream, EPOLLOUT);
}

void StreamClients::watchClient(ClientStream stream, std::uint32_t events) {
    if (events == stream->watched) return;
    int client = stream->client.get();
    epoll_event event{.events = events, .data = {.u64 = static_cast<std::uint64_t>(client)}};
    int operation = events == 0 ? EPOLL_CTL_DEL : stream->watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(epollSet, operation, client, &event) == 0) stream->watched = events;
}

void StreamClients::watchUpstream(ClientStream stream) {
    Stream::Asked& asked = *stream->asked;
    int socket = asked.exchange.socket();
    if (socket != asked.watchedSocket) {
        if (asked.watchedSocket >= 0) watched.erase(asked.watchedSocket);
        asked.watchedSocket = socket;
        watched[socket] = {.stream = stream, .isUpstream = true};
    }
    watchAgain(epollSet, socket, asked.exchange.events());
}

void StreamClients::advance() {
    Seconds now = Clock::system().uptime();
    if (acceptPausedUntil > 0 && now >= acceptPausedUntil) {
        acceptPausedUntil = 0;
        if (listening) sockets.watchConnections(epollSet, connectionsTag);
    }
    for (auto stream = streams.begin(); stream != streams.end();) {
        auto next = std::next(stream);
        if (stream->slot.wasTakenOver()) {
            close(stream);
        } else if (stream->asked && stream->asked->slot.wasTakenOver()) {
            // Its slot went to a newcomer: the query fails as if its time had run out.
            endAsked(stream, std::nullopt);
        } else if (now >= stream->nextTime()) {
            if (stream->asked) {
                proceedUpstream(stream);
            } else {
                serveClient(stream);
            }
        }
        stream = next;
    }
}

void StreamClients::stopListening() {
    listening = false;
    for (auto stream = streams.begin(); stream != streams.end();) {
        auto next = std::next(stream);
        if (stream->isBetweenQueries()) close(stream);
        stream = next;
    }
}

Seconds StreamClients::nextTime() const {
    Seconds next = std::numeric_limits<Seconds>::infinity();
    for (const Stream& stream : streams) next = std::min(next, stream.nextTime());
    if (acceptPausedUntil > 0) next = std::min(next, acceptPausedUntil);
    return next;
}

void StreamClients::close(ClientStream stream) {
    watched.erase(stream->client.get());
    if (stream->asked && stream->asked->watchedSocket >= 0) watched.erase(stream->asked->watchedSocket);
    streams.erase(stream);
}

} // namespace nimbrel
