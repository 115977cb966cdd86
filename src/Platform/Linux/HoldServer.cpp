/*
 * Refuses UDP and TCP packets sent to the hold's address, so that their sender fails at once. The
 * constructor sets up the route into the link and then starts a thread, which polls the TUN
 * device, hands what it reads to refusalOf and writes the resulting ICMP error back into the same
 * device. The destructor takes the route away, wakes the thread through an eventfd and joins it.
 */
#include "Platform/Linux/HoldServer.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <system_error>

#include "Base/Collections.h"
#include "Platform/Linux/Fence.h"

namespace nimbrel {
namespace {

constexpr IPv4Address holdAddress = HoldServer::serverAddress;
constexpr std::size_t ipHeaderSize = 20;
constexpr std::uint8_t tcp = 6;
constexpr std::uint8_t udp = 17;
constexpr std::uint8_t icmp = 1;
constexpr std::uint8_t destinationUnreachable = 3;
constexpr std::uint8_t portUnreachable = 3;
/// What an ICMP error carries of the datagram: its header and the first 8 bytes after it.
constexpr std::size_t quotedPayload = 8;

/// The Internet checksum of all the bytes, written at `at`, where they hold zeros until then.
void putChecksum(Bytes& bytes, std::size_t at) {
    // Adds up big-endian 16-bit words, an odd last byte counting as the high half of one. Carries
    // are then folded back in: 0x1FFFE becomes 0xFFFF.
    std::uint32_t sum = 0;
    for (std::size_t index = 0; index < bytes.size(); index += 2) {
        sum += static_cast<std::uint32_t>(bytes[index] << 8) + (index + 1 < bytes.size() ? bytes[index + 1] : 0);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    bytes[at] = static_cast<std::uint8_t>(~sum >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(~sum);
}

void refuseUntilStopped(int tun, int stop) {
    std::array<std::uint8_t, 2048> packet{};
    std::array<pollfd, 2> watched{{{.fd = tun, .events = POLLIN}, {.fd = stop, .events = POLLIN}}};
    while (true) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // poll reports errors and hang-ups on the device unasked, and would return at once again
        // and again if the loop went on. Past this line the device is readable, so the read does
        // not hold up a stop.
        if (watched[1].revents != 0 || (watched[0].revents & ~POLLIN) != 0) return;
        ssize_t size = ::read(tun, packet.data(), packet.size());
        if (size <= 0) continue;
        if (auto refusal = HoldServer::refusalOf(ByteView(packet).first(static_cast<std::size_t>(size)))) {
            [[maybe_unused]] auto written = ::write(tun, refusal->data(), refusal->size());
        }
    }
}

} // namespace

std::string HoldServer::address() {
    return holdAddress.description();
}

HoldServer::HoldServer(const std::string& link, int tun) : stopSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!stopSignal) throw std::system_error(errno, std::generic_category(), link);
    Fence::keepHoldRoute(link);
    refuser = std::thread(refuseUntilStopped, tun, stopSignal.get());
}

HoldServer::~HoldServer() {
    if (!refuser.joinable()) return;
    // The route ends with the link, which may outlast this.
    Fence::dropHoldRoute();
    // Nobody reads the eventfd, so it stays readable, and a thread that is busy with a packet
    // still sees it at its next poll.
    std::uint64_t once = 1;
    [[maybe_unused]] auto written = ::write(stopSignal.get(), &once, sizeof once);
    refuser.join();
}

std::optional<Bytes> HoldServer::refusalOf(ByteView packet) {
    if (packet.size() < ipHeaderSize || packet[0] >> 4 != 4) return std::nullopt;
    // The low half of the first byte counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24
    // because of options.
    std::size_t headerSize = (packet[0] & 0x0F) * 4U;
    // resolved turns to TCP after a few failures over UDP, and a connection refused so fails at once too.
    bool refusable = packet[9] == udp || packet[9] == tcp;
    if (headerSize < ipHeaderSize || packet.size() < headerSize || !refusable) return std::nullopt;
    if (IPv4Address(packet[16], packet[17], packet[18], packet[19]) != holdAddress) return std::nullopt;

    Bytes error{destinationUnreachable, portUnreachable, 0, 0, 0, 0, 0, 0};
    append(error, packet.first(std::min(packet.size(), headerSize + quotedPayload)));
    putChecksum(error, 2);
    // A 60-byte packet with a 20-byte header has 28 bytes quoted, so the error holds 36 and the
    // total is 56.
    auto total = static_cast<std::uint16_t>(ipHeaderSize + error.size());
    std::uint32_t from = holdAddress.value;
    Bytes reply{0x45,
                0,
                static_cast<std::uint8_t>(total >> 8),
                static_cast<std::uint8_t>(total),
                0,
                0,
                0,
                0,
                64,
                icmp,
                0,
                0,
                static_cast<std::uint8_t>(from >> 24),
                static_cast<std::uint8_t>(from >> 16),
                static_cast<std::uint8_t>(from >> 8),
                static_cast<std::uint8_t>(from)};
    // Back to whoever sent it.
    append(reply, packet.subspan(12, 4));
    // The IPv4 checksum covers the header alone, so it is put in before the ICMP part, which has
    // its own, is appended.
    putChecksum(reply, 10);
    append(reply, error);
    return reply;
}

} // namespace nimbrel
