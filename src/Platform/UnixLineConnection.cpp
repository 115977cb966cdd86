#include "Platform/UnixLineConnection.h"

#include <sys/socket.h>

#include <array>
#include <thread>

#include "Base/Clock.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {

Sockets::Result<std::shared_ptr<UnixLineConnection>> UnixLineConnection::connect(const std::string& path,
                                                                                 std::optional<Seconds> timeout) {
    auto failure = [](std::string operation, int code) {
        return tl::unexpected(Sockets::Failure{std::move(operation), code});
    };
    auto address = Sockets::unixAddress(path);
    if (!address) return failure("path", ENAMETOOLONG);
    // Reads and writes never rely on the blocking mode, so it only decides how the connect waits.
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (timeout ? SOCK_NONBLOCK : 0), 0));
    if (!socket) return failure("socket", errno);

    Deadline deadline(timeout.value_or(0));
    while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        int code = errno;
        if (!timeout || (code != EAGAIN && code != EINTR)) return failure("connect " + path, code);
        if (deadline.expired()) return failure("connect " + path, ETIMEDOUT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::make_shared<UnixLineConnection>(std::move(socket));
}

bool UnixLineConnection::writeWithin(std::string_view line, Seconds limit) {
    Deadline deadline(limit);
    std::string_view rest = line;
    while (!rest.empty() && !closed) {
        ssize_t count = ::send(socket.get(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count >= 0) {
            rest.remove_prefix(static_cast<std::size_t>(count));
        } else if (errno != EINTR && (errno != EAGAIN || !DescriptorIO::wait(socket.get(), POLLOUT, deadline))) {
            break;
        }
    }
    // The peer would read the next line as the end of this one.
    if (!rest.empty() && rest.size() < line.size()) close();
    return rest.empty();
}

std::optional<std::string> UnixLineConnection::readLine(Seconds timeout) {
    Deadline deadline(timeout);
    while (true) {
        if (auto line = lines.takeLine()) return line;
        if (closed || deadline.expired() || !Sockets::waitReadable(socket.get(), deadline.remaining())) return {};

        std::array<char, 4096> chunk;
        ssize_t count = ::recv(socket.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (count > 0) {
            lines.append({chunk.data(), static_cast<std::size_t>(count)});
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed = true;
            if (count == 0) return lines.takeRest();
        }
    }
}

void UnixLineConnection::close() {
    closed = true;
    ::shutdown(socket.get(), SHUT_RDWR);
}

} // namespace nimbrel
