/*
 * Asks web services, one after the other, which address they see, and returns the first usable
 * reply. For each service `lookup` resolves the host through a given DNS server, `ask` fetches the
 * page and `parseResponse` picks out the address. Both steps are given the same interface, so the
 * result belongs to that path. Any failure just moves on to the next server or service.
 */
#include "Platform/ExternalIP.h"

#include "Base/Text.h"
#include "Platform/DNSClient.h"

namespace nimbrel::ExternalIP {
namespace {

// Limits each DNS lookup on its own: three services, two servers and a web timeout of 5 can add up
// to 3 × 2 × (2 + 5) = 42 seconds.
constexpr Seconds dnsTimeout = 2;
constexpr std::size_t serversAsked = 2;
constexpr std::size_t maxResponseBytes = 65536;

std::optional<IPv4Address> ask(const Service& service, IPv4Address at, const std::string& interface, Seconds timeout) {
    const std::string request = "GET " + service.path + " HTTP/1.1\r\nHost: " + service.host +
                                "\r\nUser-Agent: Nimbrel\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
    const auto response =
        Sockets::tcpExchange(at, service.port, asBytes(request), timeout, interface, maxResponseBytes);
    return response ? parseResponse(asText(*response)) : std::nullopt;
}

} // namespace

std::vector<Service> services() {
    return {{"api.ipify.org", "/"}, {"checkip.amazonaws.com", "/"}, {"ifconfig.me", "/ip"}};
}

std::optional<IPv4Address> lookup(const std::string& interface, const std::vector<IPv4Address>& dnsServers,
                                  Seconds timeout, const std::vector<Service>& asking, std::uint16_t dnsPort) {
    for (const Service& service : asking) {
        // The minimum keeps `first` within the list when it holds fewer than two servers; an empty
        // list means no attempt at all.
        for (IPv4Address server : std::span(dnsServers).first(std::min(serversAsked, dnsServers.size()))) {
            const DNSLookup found = DNSClient::lookupA(service.host, server, dnsPort, dnsTimeout, interface);
            if (found.addresses.empty()) continue;
            if (auto address = ask(service, found.addresses.front(), interface, timeout)) return address;
        }
    }
    return std::nullopt;
}

std::optional<IPv4Address> parseResponse(std::string_view response) {
    const std::size_t headerEnd = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.") || headerEnd == response.npos) return std::nullopt;
    // "HTTP/1.1 200 OK" splits into three words, the second being the code. Redirects are refused,
    // not followed.
    const auto status = Text::splitNonEmpty(response.substr(0, response.find("\r\n")), ' ');
    if (status.size() < 2 || status[1] != "200") return std::nullopt;
    // Words that are not an address are passed over, so the body may hold other text around it.
    for (const std::string& word : Text::splitNonEmpty(response.substr(headerEnd), Text::isWhitespace)) {
        if (auto address = IPv4Address::parse(word)) return address;
    }
    return std::nullopt;
}

} // namespace nimbrel::ExternalIP
