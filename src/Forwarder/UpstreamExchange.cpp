#include "Forwarder/UpstreamExchange.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "Base/Clock.h"
#include "Base/FileDescriptor.h"
#include "Forwarder/StreamFraming.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

using Servers = std::span<const IPv4Address>;

constexpr std::size_t mostTCPServers = 2;

Sockets::InterfaceName boundInterface(const DNSUpstream& upstream) {
    return upstream.interface.empty() ? std::nullopt : std::optional(upstream.interface);
}

} // namespace

bool isFinal(const UpstreamReply& reply) {
    std::uint8_t rcode = DNSMessage::rcode(reply.message);
    return rcode != DNSMessage::rcodeServerFailure && rcode != DNSMessage::rcodeRefused;
}

/// The datagrams sent for one query. Each has a socket of its own, whose random port makes a reply hard to forge, and
/// all stay open, for a late reply is as good as any.
///
/// The sockets are not connected: connecting a UDP socket moves it to another slot of the kernel's socket table,
/// and a datagram that arrives meanwhile for another socket of the old slot (the listening socket, or another
/// query's) can find no socket and is dropped. Under load that lost a client's query now and then. The server's
/// address is therefore checked here, as connecting would have done.
class StagedUDPExchange::Datagrams {
public:
    Datagrams(const DNSQuery& asked, const DNSUpstream& target, UpstreamSockets& fresh)
        : query(asked), upstream(target), made(fresh) {}
    Datagrams(const Datagrams&) = delete;
    Datagrams& operator=(const Datagrams&) = delete;
    ~Datagrams() {
        // The sockets serve the loop's next queries: with their ports, or one that holds none any more.
        for (Attempt& attempt : attempts) {
            if (attempt.portReleased) {
                made.reuse(std::move(attempt.socket), upstream.interface);
            } else {
                made.keep(std::move(attempt.socket), upstream.interface);
            }
        }
    }

    /// Skips a server that cannot be reached.
    void ask(Servers servers) {
        for (IPv4Address server : servers) {
            if (auto socket = sentFrom(server)) {
                descriptors.push_back(socket->get());
                attempts.push_back({.socket = std::move(*socket), .server = server});
            }
        }
    }

    /// Those of the second stage: the others, or the only one again.
    Servers laterServers() const {
        Servers all = upstream.servers;
        return all.size() > 1 ? all.subspan(1) : all;
    }
    Servers allServers() const { return upstream.servers; }

    const std::vector<int>& sockets() const { return descriptors; }

    bool receive(int socket) {
        auto attempt = std::ranges::find(attempts, socket, [](const Attempt& each) { return each.socket.get(); });
        return attempt != attempts.end() && receive(*attempt) && isFinal(*latest);
    }

    std::optional<UpstreamReply> takeReply() { return std::move(latest); }

    void releasePorts() {
        // Disconnecting unhashes a socket whose port the system chose, as closing does, in a fraction of the time.
        sockaddr none{.sa_family = AF_UNSPEC};
        for (Attempt& attempt : attempts) {
            attempt.portReleased = ::connect(attempt.socket.get(), &none, sizeof none) == 0;
        }
    }

private:
    struct Attempt {
        FileDescriptor socket;
        IPv4Address server;
        bool portReleased = false;
    };

    std::optional<FileDescriptor> sentFrom(IPv4Address server) {
        // One made ahead may be bound to an interface that has gone since, though another has come by its name.
        if (auto ready = made.takeReady(upstream.interface); ready && send(*ready, server)) return ready;
        auto fresh = made.open(upstream.interface);
        if (fresh && send(*fresh, server)) return fresh;
        return std::nullopt;
    }

    bool send(const FileDescriptor& socket, IPv4Address server) const {
        const Bytes& message = query.message();
        sockaddr_in address = Sockets::socketAddress(server, upstream.port);
        auto sent = [&] {
            return ::sendto(socket.get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address),
                            sizeof address) >= 0;
        };
        // Where the system has few ports, they may all be with queries that have just been answered.
        return sent() || (errno == EAGAIN && made.awaitReleasedPorts() && sent());
    }

    bool isFromServer(const sockaddr_in& sender, socklen_t senderSize, const Attempt& attempt) const {
        return senderSize == sizeof sender && sender.sin_family == AF_INET &&
               Sockets::addressOf(sender) == attempt.server && ntohs(sender.sin_port) == upstream.port;
    }

    bool receive(const Attempt& attempt) {
        std::array<std::uint8_t, 4096> buffer;
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        ssize_t size = ::recvfrom(attempt.socket.get(), buffer.data(), buffer.size(), 0,
                                  reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (size < 0 || !isFromServer(sender, senderSize, attempt) ||
            !query.isAnsweredBy(ByteView(buffer).first(static_cast<std::size_t>(size)))) {
            return false;
        }
        latest = {Bytes(buffer.begin(), buffer.begin() + size), attempt.server};
        return true;
    }

    const DNSQuery& query;
    const DNSUpstream& upstream;
    UpstreamSockets& made;
    std::vector<Attempt> attempts;
    /// Those of the attempts, for whoever watches them.
    std::vector<int> descriptors;
    std::optional<UpstreamReply> latest;
};

StagedUDPExchange::StagedUDPExchange(const DNSQuery& query, const DNSUpstream& upstream,
                                     const DNSForwarderTiming& timing, UpstreamSockets& sockets)
    : datagrams(std::make_unique<Datagrams>(query, upstream, sockets)) {
    Seconds start = Clock::system().uptime();
    stageEnds = {start + std::min(timing.secondQuery, timing.deadline),
                 start + std::min(timing.repeatAll, timing.deadline), start + timing.deadline};
    datagrams->ask(Servers(upstream.servers).first(1));
    // A server behind a vanished interface or route takes nothing. Its query must not hold a slot for seconds:
    // when the exit's tunnel is gone, every query to it would, until the relay's slots were all taken.
    while (datagrams->sockets().empty() && stage < stageEnds.size()) {
        ++stage;
        askStage();
    }
}

StagedUDPExchange::~StagedUDPExchange() = default;

const std::vector<int>& StagedUDPExchange::sockets() const {
    return datagrams->sockets();
}

Seconds StagedUDPExchange::nextTime() const {
    return stageEnds[std::min(stage, stageEnds.size() - 1)];
}

bool StagedUDPExchange::advance() {
    // A stage whose time has already passed waits for nothing, but its queries are still sent.
    for (Seconds now = Clock::system().uptime(); stage < stageEnds.size() && now >= stageEnds[stage];) {
        ++stage;
        askStage();
    }
    return stage < stageEnds.size();
}

void StagedUDPExchange::askStage() {
    if (stage == 1) datagrams->ask(datagrams->laterServers());
    if (stage == 2) datagrams->ask(datagrams->allServers());
}

bool StagedUDPExchange::hasEnded() const {
    return stage == stageEnds.size();
}

bool StagedUDPExchange::receive(int socket) {
    return datagrams->receive(socket);
}

std::optional<UpstreamReply> StagedUDPExchange::takeReply() {
    return datagrams->takeReply();
}

void StagedUDPExchange::releasePorts() {
    datagrams->releasePorts();
}

/// One server asked over TCP: connecting, sending the query and reading the reply, each as far as the socket allows.
class StreamExchange::Attempt {
public:
    enum class Outcome { underWay, reply, failure };

    /// Nothing when the connection cannot even begin.
    static std::unique_ptr<Attempt> connect(IPv4Address server, const DNSUpstream& upstream, ByteView query) {
        auto socket = Sockets::open(SOCK_STREAM, boundInterface(upstream));
        if (!socket) return nullptr;
        sockaddr_in address = Sockets::socketAddress(server, upstream.port);
        int connected = ::connect(socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (connected != 0 && errno != EINPROGRESS) return nullptr;
        return std::make_unique<Attempt>(std::move(*socket), server, StreamFraming::frame(query));
    }

    Attempt(FileDescriptor connecting, IPv4Address asked, Bytes frame)
        : stream(std::move(connecting)), server(asked), unsent(std::move(frame)) {}

    const Seconds began = Clock::system().uptime();

    int socket() const { return stream.get(); }
    IPv4Address address() const { return server; }
    bool isConnected() const { return connected; }
    std::uint32_t events() const { return sent < unsent.size() ? EPOLLOUT : EPOLLIN; }

    Outcome proceed() {
        if (!connected && !(connected = finishConnecting())) return failedUnlessPending();
        for (; sent < unsent.size();) {
            ssize_t count = ::send(stream.get(), &unsent[sent], unsent.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count < 0) return failedUnlessPending();
            sent += static_cast<std::size_t>(count);
        }
        switch (reader.receive(stream.get())) {
            case StreamFraming::Reader::Progress::partial: return Outcome::underWay;
            case StreamFraming::Reader::Progress::complete: return Outcome::reply;
            case StreamFraming::Reader::Progress::ended: return Outcome::failure;
        }
        return Outcome::failure;
    }

    Bytes takeReply() { return reader.take(); }

private:
    bool finishConnecting() {
        int pendingError = 0;
        socklen_t size = sizeof pendingError;
        if (::getsockopt(stream.get(), SOL_SOCKET, SO_ERROR, &pendingError, &size) != 0) return false;
        errno = pendingError;
        // Still connecting is not writable, and asking again would wait for nothing.
        return pendingError == 0 && isWritable();
    }
    bool isWritable() const {
        pollfd watched{stream.get(), POLLOUT, 0};
        if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLOUT) != 0) return true;
        errno = EINPROGRESS;
        return false;
    }
    Outcome failedUnlessPending() const {
        return errno == EAGAIN || errno == EINPROGRESS || errno == EINTR ? Outcome::underWay : Outcome::failure;
    }

    FileDescriptor stream;
    IPv4Address server;
    Bytes unsent;
    std::size_t sent = 0;
    bool connected = false;
    StreamFraming::Reader reader;
};

StreamExchange::StreamExchange(const DNSQuery& asked, const DNSUpstream& target, const DNSForwarderTiming& times)
    : query(asked), upstream(target), timing(times), deadline(Clock::system().uptime() + times.tcpBudget) {
    askNextServer();
}

StreamExchange::~StreamExchange() = default;

void StreamExchange::askNextServer() {
    attempt.reset();
    std::size_t servers = std::min(upstream.servers.size(), mostTCPServers);
    while (!attempt && asked < servers && Clock::system().uptime() < deadline) {
        attempt = Attempt::connect(upstream.servers[asked++], upstream, query.message());
    }
}

int StreamExchange::socket() const {
    return attempt ? attempt->socket() : -1;
}

std::uint32_t StreamExchange::events() const {
    return attempt ? attempt->events() : 0;
}

Seconds StreamExchange::nextTime() const {
    if (!attempt) return 0;
    // Connecting has a shorter limit of its own, counted from when it began.
    return attempt->isConnected() ? deadline : std::min(deadline, attempt->began + timing.tcpConnect);
}

bool StreamExchange::proceed() {
    while (attempt) {
        auto outcome = Clock::system().uptime() >= nextTime() ? Attempt::Outcome::failure : attempt->proceed();
        if (outcome == Attempt::Outcome::underWay) return false;
        if (outcome == Attempt::Outcome::reply) {
            Bytes message = attempt->takeReply();
            // A server that answers something else is not asked again, nor is the next one.
            if (query.isAnsweredBy(message)) reply = UpstreamReply{std::move(message), attempt->address()};
            attempt.reset();
            return true;
        }
        askNextServer();
    }
    return true;
}

std::optional<UpstreamReply> StreamExchange::takeReply() {
    return std::move(reply);
}

} // namespace nimbrel
