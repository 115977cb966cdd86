#include "Forwarder/UpstreamExchange.h"

#include <sys/socket.h>

#include "Base/Collections.h"
#include "Base/FileDescriptor.h"
#include "Forwarder/StreamFraming.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

using Servers = std::span<const IPv4Address>;

constexpr std::size_t mostTCPServers = 2;

Sockets::InterfaceName boundInterface(const DNSUpstream& upstream) {
    return upstream.interface.empty() ? std::nullopt : std::optional(upstream.interface);
}

/// Whether asking another server would be pointless.
bool isFinal(const UpstreamReply& reply) {
    std::uint8_t rcode = DNSMessage::rcode(reply.message);
    return rcode != DNSMessage::rcodeServerFailure && rcode != DNSMessage::rcodeRefused;
}

} // namespace

/// The datagrams sent for one query. Each has a new socket, whose random port makes a reply hard to forge, and all
/// stay open, for a late reply is as good as any.
///
/// The sockets are not connected: connecting a UDP socket moves it to another slot of the kernel's socket table,
/// and a datagram that arrives meanwhile for another socket of the old slot (the listening socket, or another
/// query's) can find no socket and is dropped. Under load that lost a client's query now and then. The server's
/// address is therefore checked here, as connecting would have done.
class StagedUDPExchange::Datagrams {
public:
    Datagrams(const DNSQuery& asked, const DNSUpstream& target) : query(asked), upstream(target) {}

    /// Skips a server that cannot be reached.
    void ask(Servers servers) {
        const Bytes& message = query.message();
        for (IPv4Address server : servers) {
            auto socket = Sockets::open(SOCK_DGRAM, boundInterface(upstream));
            sockaddr_in address = Sockets::socketAddress(server, upstream.port);
            if (socket && ::sendto(socket->get(), message.data(), message.size(), 0,
                                   reinterpret_cast<sockaddr*>(&address), sizeof address) >= 0) {
                attempts.push_back({std::move(*socket), server});
            }
        }
    }

    /// Those of the second stage: the others, or the only one again.
    Servers laterServers() const {
        Servers all = upstream.servers;
        return all.size() > 1 ? all.subspan(1) : all;
    }
    Servers allServers() const { return upstream.servers; }

    std::vector<int> sockets() const {
        return mapped(attempts, [](const Attempt& attempt) { return attempt.socket.get(); });
    }

    bool receive(int socket) {
        auto attempt = std::ranges::find(attempts, socket, [](const Attempt& each) { return each.socket.get(); });
        return attempt != attempts.end() && receive(*attempt) && isFinal(*latest);
    }

    std::optional<UpstreamReply> takeReply() { return std::move(latest); }

private:
    struct Attempt {
        FileDescriptor socket;
        IPv4Address server;
    };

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
    std::vector<Attempt> attempts;
    std::optional<UpstreamReply> latest;
};

namespace {

std::optional<Bytes> askOverStream(int stream, const DNSQuery& query, const Deadline& deadline) {
    if (!StreamFraming::writeFrame(stream, query.message(), deadline)) return std::nullopt;
    auto length = StreamFraming::readLength(stream, deadline);
    return length ? StreamFraming::readExact(stream, *length, deadline) : std::nullopt;
}

} // namespace

StagedUDPExchange::StagedUDPExchange(const DNSQuery& query, const DNSUpstream& upstream,
                                     const DNSForwarderTiming& timing)
    : datagrams(std::make_unique<Datagrams>(query, upstream)) {
    Seconds start = Clock::system().uptime();
    stageEnds = {start + std::min(timing.secondQuery, timing.deadline),
                 start + std::min(timing.repeatAll, timing.deadline), start + timing.deadline};
    datagrams->ask(Servers(upstream.servers).first(1));
}

StagedUDPExchange::~StagedUDPExchange() = default;

std::vector<int> StagedUDPExchange::sockets() const {
    return datagrams->sockets();
}

Seconds StagedUDPExchange::nextTime() const {
    return stageEnds[std::min(stage, stageEnds.size() - 1)];
}

bool StagedUDPExchange::advance() {
    // A stage whose time has already passed waits for nothing, but its queries are still sent.
    for (Seconds now = Clock::system().uptime(); stage < stageEnds.size() && now >= stageEnds[stage];) {
        if (++stage == 1) datagrams->ask(datagrams->laterServers());
        if (stage == 2) datagrams->ask(datagrams->allServers());
    }
    return stage < stageEnds.size();
}

bool StagedUDPExchange::receive(int socket) {
    return datagrams->receive(socket);
}

std::optional<UpstreamReply> StagedUDPExchange::takeReply() {
    return datagrams->takeReply();
}

std::optional<UpstreamReply> exchangeUDP(const DNSQuery& query, const DNSUpstream& upstream,
                                         const DNSForwarderTiming& timing) {
    StagedUDPExchange exchange(query, upstream, timing);
    do {
        std::vector<int> sockets = exchange.sockets();
        auto watched = mapped(sockets, [](int socket) { return pollfd{socket, POLLIN, 0}; });
        Deadline stageEnd(exchange.nextTime() - Clock::system().uptime());
        while (!stageEnd.expired() && DescriptorIO::wait(watched, stageEnd)) {
            for (const pollfd& socket : watched) {
                // An ICMP refusal is POLLERR alone, and only receiving clears it.
                if (socket.revents != 0 && exchange.receive(socket.fd)) return exchange.takeReply();
            }
        }
    } while (exchange.advance());
    return exchange.takeReply();
}

std::optional<UpstreamReply> exchangeTCP(const DNSQuery& query, const DNSUpstream& upstream,
                                         const DNSForwarderTiming& timing) {
    Deadline deadline(timing.tcpBudget);
    for (IPv4Address server : Servers(upstream.servers).first(std::min(upstream.servers.size(), mostTCPServers))) {
        if (deadline.expired()) break;
        Seconds connectLimit = std::min(deadline.remaining(), timing.tcpConnect);
        auto stream = Sockets::openTCP(server, upstream.port, connectLimit, boundInterface(upstream));
        auto reply = stream ? askOverStream(stream->get(), query, deadline) : std::nullopt;
        if (!reply) continue;
        if (!query.isAnsweredBy(*reply)) break;
        return UpstreamReply{std::move(*reply), server};
    }
    return std::nullopt;
}

} // namespace nimbrel
