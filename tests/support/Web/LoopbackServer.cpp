/*
 * Accepts connections on a thread of its own and answers one request on each. For each connection,
 * `serve` reads the request, records it, asks the handler and writes the response, if there is
 * one, before it accepts the next. The destructor ends that loop through the listening socket.
 */
#include "support/Web/LoopbackServer.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <span>

#include "Base/Text.h"

namespace nimbrel::test {
namespace {

// False means either that the client closed its side or that recv failed. `readRequest` gives up
// on the request in both cases.
bool readMore(const FileDescriptor& connection, std::string& data) {
    char buffer[65536];
    ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (count > 0) data.append(buffer, static_cast<std::size_t>(count));
    return count > 0;
}

HTTPRequest parseHead(std::string_view head) {
    auto lines = Text::splitNonEmpty(head, [](char32_t scalar) { return scalar == '\r' || scalar == '\n'; });
    auto words = Text::split(lines.at(0), ' ');
    HTTPRequest request{.method = words.at(0), .url = words.at(1)};
    for (const std::string& line : std::span(lines).subspan(1)) {
        std::size_t colon = line.find(':');
        request.headers.emplace_back(line.substr(0, colon), Text::trimBlanks(line.substr(colon + 1)));
    }
    return request;
}

std::optional<HTTPRequest> readRequest(const FileDescriptor& connection) {
    constexpr std::string_view endOfHead = "\r\n\r\n";
    std::string data;
    while (!Text::contains(data, endOfHead)) {
        if (!readMore(connection, data)) return std::nullopt;
    }
    std::size_t headSize = data.find(endOfHead) + endOfHead.size();
    HTTPRequest request = parseHead(data.substr(0, headSize));
    if (auto length = request.header("Content-Length")) {
        // The reads for the head may already have brought part of the body. With a head of 100
        // bytes and a length of 50, this reads until `data` has at least 150.
        while (std::cmp_less(data.size() - headSize, Text::parseInteger(*length).value())) {
            if (!readMore(connection, data)) return std::nullopt;
        }
        request.body = data.substr(headSize);
    }
    return request;
}

void writeResponse(const FileDescriptor& connection, const HTTPResponse& response) {
    std::string text = fmt::format("HTTP/1.1 {} Status\r\nConnection: close\r\n", response.status);
    // A length from the handler goes out with the other headers below, so adding one here would
    // send two.
    if (!response.header("Content-Length")) text += fmt::format("Content-Length: {}\r\n", response.body.size());
    for (const auto& [name, value] : response.headers) text += fmt::format("{}: {}\r\n", name, value);
    text += "\r\n" + response.body;
    ::send(connection.get(), text.data(), text.size(), MSG_NOSIGNAL);
}

} // namespace

LoopbackServer::LoopbackServer(Handler respond)
    : handler(std::move(respond)), listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays zero, so bind picks a free one, and getsockname writes it back into `local`
    // for the address.
    sockaddr_in local{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    auto* name = reinterpret_cast<sockaddr*>(&local);
    socklen_t size = sizeof local;
    if (::bind(listener.get(), name, size) || ::listen(listener.get(), 16) ||
        ::getsockname(listener.get(), name, &size)) {
        throw std::system_error(errno, std::generic_category(), "LoopbackServer");
    }
    address = fmt::format("http://127.0.0.1:{}", ntohs(local.sin_port));
    // The thread starts last, when the listener is ready, so a failed setup throws with no thread
    // running.
    thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    ::shutdown(listener.get(), SHUT_RDWR);
    // The shutdown makes a waiting accept4 fail, which lets `serve` return. The join must finish
    // before the members that the thread uses are destroyed.
    thread.join();
}

void LoopbackServer::serve() {
    std::vector<FileDescriptor> connections;
    while (FileDescriptor connection{::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)}) {
        auto request = readRequest(connection);
        if (!request) continue;
        received.withLock([&](auto& all) { all.push_back(*request); });
        if (auto response = handler(*request)) writeResponse(connection, *response);
        // Keeping the descriptor holds the connection open until `serve` returns, so a client
        // without a response sees silence rather than a close.
        connections.push_back(std::move(connection));
    }
}

} // namespace nimbrel::test
