/*
 * Performs one A lookup over UDP and condenses its outcome into a status. lookupA draws a query
 * id, encodes the query and passes the exchange a predicate that matches replies by that id;
 * outcomeOf then classifies the socket error or the decoded reply. No state survives between
 * calls.
 */
#include "Platform/DNSClient.h"

#include "Base/Crypto.h"
#include "DNS/DNSMessage.h"
#include "Localization/L10n.h"

namespace nimbrel::DNSClient {
namespace {

using Status = DNSLookup::Status;

constexpr std::uint16_t udpPayloadSize = 1232;

std::uint16_t randomQueryID() {
    // Zero forces the first draw and is drawn again if it comes up, so an id is never 0.
    std::uint16_t id = 0;
    while (id == 0) id = DNSMessage::read16(Crypto::randomBytes(2), 0);
    return id;
}

std::optional<DNSMessage::Response> decoded(ByteView reply) {
    try {
        return DNSMessage::decode(reply);
    } catch (const DNSMessage::DecodeError&) {
        return std::nullopt;
    }
}

DNSLookup outcomeOf(const Sockets::Result<Bytes>& reply, const std::string& name) {
    if (!reply) {
        return {.status = reply.error().code == ETIMEDOUT ? Status::timeout : Status::networkError,
                .detail = reply.error().description()};
    }
    const auto response = decoded(*reply);
    // Undecodable bytes and a message that is not a response end alike, as a network error.
    if (!response || !response->isResponse) {
        return {.status = Status::networkError, .detail = tr("неразборчивый ответ DNS")};
    }
    if (response->rcode == DNSMessage::rcodeNameError) return {.status = Status::nxdomain};
    if (response->rcode != DNSMessage::rcodeNoError) {
        return {.status = Status::serverFailure, .detail = "rcode " + std::to_string(response->rcode)};
    }
    const auto [addresses, ttl] = DNSMessage::addresses(*response, name);
    // Truncation matters only when no address was found: a cut reply that still yields one counts
    // as ok.
    if (addresses.empty() && response->truncated) {
        return {.status = Status::serverFailure, .detail = tr("ответ DNS обрезан (TC)")};
    }
    return {.status = addresses.empty() ? Status::noAddresses : Status::ok, .addresses = addresses, .ttl = ttl};
}

} // namespace

DNSLookup lookupA(const std::string& name, IPv4Address server, std::uint16_t port, Seconds timeout,
                  const Sockets::InterfaceName& interface, std::optional<IPv4Address> sourceAddress) {
    const std::uint16_t id = randomQueryID();
    const Bytes query = DNSMessage::encodeQuery(id, name, DNSMessage::typeA, udpPayloadSize);
    // The size test must come first, since the id occupies the first two bytes.
    const auto isOurs = [id](ByteView reply) { return reply.size() >= 2 && DNSMessage::read16(reply, 0) == id; };
    DNSLookup lookup =
        outcomeOf(Sockets::udpExchange(server, port, query, timeout, interface, sourceAddress, isOurs), name);
    lookup.name = name;
    lookup.server = server;
    return lookup;
}

} // namespace nimbrel::DNSClient
