#include "Platform/Linux/ResolvedServer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace nimbrel {

std::string ResolvedServer::text() const {
    std::array<char, INET6_ADDRSTRLEN> written{};
    ::inet_ntop(family, address.data(), written.data(), written.size());
    std::string text = written.data();
    if (port != 0) text = (family == AF_INET6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
    return name.empty() ? text : text + "#" + name;
}

ResolvedServer ResolvedServer::parse(std::string_view text) {
    ResolvedServer server;
    auto refuse = [&]() -> ResolvedServer {
        throw std::runtime_error("systemd-resolved: bad server " + std::string(text));
    };
    std::string_view rest = text;
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        server.name = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::string_view address = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return refuse();
        address = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return refuse();
            port = rest.substr(close + 2);
        }
    } else if (std::ranges::count(rest, ':') == 1) {
        address = rest.substr(0, rest.find(':'));
        port = rest.substr(rest.find(':') + 1);
    }
    address = address.substr(0, address.find('%'));
    if (!port.empty()) {
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), server.port);
        if (error != std::errc() || end != port.data() + port.size()) return refuse();
    }
    server.family = address.find(':') == std::string_view::npos ? AF_INET : AF_INET6;
    if (::inet_pton(server.family, std::string(address).c_str(), server.address.data()) != 1) return refuse();
    return server;
}

} // namespace nimbrel
