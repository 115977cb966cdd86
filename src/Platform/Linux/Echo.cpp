#include "Platform/Linux/Echo.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <unistd.h>

#include <atomic>

#include "Base/Clock.h"

namespace nimbrel {
namespace {

constexpr int headerBytes = sizeof(iphdr) + sizeof(icmphdr);

std::uint16_t checksum(ByteView bytes) {
    std::uint32_t sum = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) sum += bytes[index] << (index % 2 == 0 ? 8 : 0);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

Bytes echoRequest(int size) {
    // A raw socket sees every reply, so each request of this process has a number of its own.
    static std::atomic<std::uint16_t> sequence;
    Bytes request(sizeof(icmphdr) + std::clamp(size - headerBytes, 0, IP_MAXPACKET));
    auto& header = *reinterpret_cast<icmphdr*>(request.data());
    header.type = ICMP_ECHO;
    header.un.echo = {static_cast<std::uint16_t>(::getpid()), htons(++sequence)};
    header.checksum = checksum(request);
    return request;
}

bool answers(ByteView packet, ByteView request) {
    constexpr std::size_t identifierOffset = offsetof(icmphdr, un);
    std::size_t ipHeaderSize = packet.empty() ? 0 : (packet[0] & 0x0F) * 4;
    if (packet.size() != ipHeaderSize + request.size() || packet[ipHeaderSize] != ICMP_ECHOREPLY) return false;
    return std::ranges::equal(packet.subspan(ipHeaderSize + identifierOffset), request.subspan(identifierOffset));
}

} // namespace

std::optional<Seconds> echo(IPv4Address address, int size, const Sockets::InterfaceName& interface, Seconds timeout) {
    auto socket = Sockets::open(SOCK_RAW, interface, IPPROTO_ICMP);
    if (!socket) return std::nullopt;
    // Unlike IP_PMTUDISC_DO, this ignores what the kernel remembers of the path, so a path that has widened is noticed.
    int neverFragment = IP_PMTUDISC_PROBE;
    sockaddr_in peer = Sockets::socketAddress(address, 0);
    if (::setsockopt(socket->get(), IPPROTO_IP, IP_MTU_DISCOVER, &neverFragment, sizeof neverFragment) != 0 ||
        ::connect(socket->get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        return std::nullopt;
    }

    Bytes request = echoRequest(size);
    Bytes packet(request.size() + MAX_IPOPTLEN + sizeof(iphdr));
    Deadline deadline(timeout);
    if (::send(socket->get(), request.data(), request.size(), 0) < 0) return std::nullopt;
    while (!deadline.expired() && Sockets::waitReadable(socket->get(), deadline.remaining())) {
        ssize_t received = ::recv(socket->get(), packet.data(), packet.size(), 0);
        if (received >= 0 && answers(ByteView(packet).first(received), request)) return timeout - deadline.remaining();
        // "Too large" reaches every socket that probes this address, and cannot be meant for a small ping.
        if (received < 0 && errno == EMSGSIZE && size > pingSize) break;
    }
    return std::nullopt;
}

} // namespace nimbrel
