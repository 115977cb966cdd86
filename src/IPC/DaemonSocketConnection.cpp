#include "IPC/DaemonSocketConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>

#include "IPC/PoolControl.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {

namespace {

/// A request that an application sends every few seconds is shorter; only longer lines wait for room.
constexpr std::size_t shortLine = 16 << 10;
/// What a long line takes of the budget at a time.
constexpr std::size_t roomStep = 64 << 10;
/// A whole longest line takes a few milliseconds on a local socket.
constexpr Seconds longLineTime = 10;
/// A line that holds the turn to grow comes at least this fast after its first second, so that one who trickles
/// holds it for a second and not for `longLineTime`.
constexpr double slowestLine = 64 << 10;
/// What a peer may leave unread besides the reply that is being sent, however large that is: a snapshot of a long
/// configuration is megabytes, and a peer that never reads would otherwise make the helper keep one for each request.
constexpr std::size_t maxUnsentBytes = 1 << 20;

/// Of the lines behind the one that is being sent.
std::size_t bytesBehindFirst(const auto& lines) {
    std::size_t bytes = 0;
    for (auto each = std::next(lines.begin()); each != lines.end(); ++each) bytes += each->line.size();
    return bytes;
}

} // namespace

DaemonSocketConnection::DaemonSocketConnection(FileDescriptor accepted, Peer who, std::size_t maxLineBytes,
                                               DaemonLineBudget* lineBudget)
    : socket(std::move(accepted)),
      wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      peer(std::move(who)),
      inbox(maxLineBytes),
      budget(lineBudget) {
    if (!wakeUp) throw std::system_error(errno, std::generic_category(), "eventfd");
}

DaemonReadResult DaemonSocketConnection::readLine(Seconds timeout) {
    Deadline deadline(timeout);
    while (true) {
        auto [unsentFor, isCutOff] = outbox.withLock([&](Outbox& out) {
            auto left = flush(out);
            return std::pair(left, out.cutOff);
        });
        if (isCutOff) return DaemonRead::Closed{};
        if (auto result = inbox.next()) {
            growingUntil.reset();
            bool isLong = std::holds_alternative<DaemonRead::Line>(*result) && !growing.empty();
            if (isLong && !holdAsLongest()) {
                outbox.withLock([this](Outbox& out) { cutOff(out); });
                return DaemonRead::Closed{};
            }
            if (isLong) lastLine = std::make_shared<const std::vector<DaemonLineBudget::Share>>(std::move(growing));
            growing.clear(), grownTo = 0, turn.reset();
            return std::move(*result);
        }
        if (deadline.expired()) return DaemonRead::Timeout{};
        if (growingUntil && (growingUntil->expired() || isTrickling())) {
            outbox.withLock([this](Outbox& out) { cutOff(out); });
            return DaemonRead::Closed{};
        }
        if (!roomToRead(std::min(deadline.remaining(), unsentFor.value_or(timeout)))) continue;
        wait(unsentFor ? POLLIN | POLLOUT : POLLIN, std::min(deadline.remaining(), unsentFor.value_or(timeout)));
        if (!receive()) return DaemonRead::Closed{};
    }
}

void DaemonSocketConnection::write(std::string line, int maxPending, Seconds timeout) {
    outbox.withLock([&](Outbox& out) {
        if (out.cutOff) return;
        out.lines.push_back({std::move(line), Deadline(timeout)});
        if (!flush(out)) return;
        bool tooMuch = std::ssize(out.lines) > maxPending ||
                       (!poolsAreOneForAll() && !out.lines.empty() && bytesBehindFirst(out.lines) > maxUnsentBytes);
        if (out.unattended || tooMuch) cutOff(out);
        ::eventfd_write(wakeUp.get(), 1);
    });
}

void DaemonSocketConnection::closeAfterBadFrames() {
    close();
    outbox.withLock([this](Outbox& out) { cutOff(out); });
}

void DaemonSocketConnection::close() {
    ::shutdown(socket.get(), SHUT_RD);
    auto flushOrLeave = [this](Outbox& out) {
        auto left = flush(out);
        out.unattended = !left;
        return left;
    };
    while (auto left = outbox.withLock(flushOrLeave)) wait(POLLOUT, *left);
}

void DaemonSocketConnection::cut() {
    outbox.withLock([this](Outbox& out) { cutOff(out); });
    ::eventfd_write(wakeUp.get(), 1);
}

bool DaemonSocketConnection::hasGone() {
    if (outbox.withLock([](const Outbox& out) { return out.cutOff; })) return true;
    // A closed peer shuts both directions of our end; one that has only stopped sending shuts our reading.
    pollfd watched{socket.get(), 0, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

std::optional<Seconds> DaemonSocketConnection::flush(Outbox& out) {
    while (!out.lines.empty()) {
        Unsent& next = out.lines.front();
        std::string_view rest = std::string_view(next.line).substr(next.sent);
        ssize_t count = ::send(socket.get(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count >= 0) {
            next.sent += static_cast<std::size_t>(count);
            if (next.sent == next.line.size()) out.lines.pop_front();
        } else if (errno == EAGAIN && !next.deadline.expired()) {
            return next.deadline.remaining();
        } else {
            cutOff(out);
        }
    }
    return std::nullopt;
}

void DaemonSocketConnection::cutOff(Outbox& out) {
    out.cutOff = true;
    out.lines.clear();
    ::shutdown(socket.get(), SHUT_RDWR);
}

void DaemonSocketConnection::wait(short events, Seconds limit) {
    std::array<pollfd, 2> watched{{{socket.get(), events}, {wakeUp.get(), POLLIN}}};
    DescriptorIO::wait(watched, Deadline(limit));
    eventfd_t count = 0;
    if (watched[1].revents != 0) ::eventfd_read(wakeUp.get(), &count);
}

bool DaemonSocketConnection::holdAsLongest() {
    // Parsed, a line takes tens of times its length, and the more so for lines parsed side by side: until its request
    // has been answered, a long line holds the room of a longest one, so that those of users other than root are
    // parsed one at a time, as the room was taken before it grew with the bytes.
    std::size_t longest = inbox.limit() + readChunk;
    if (grownTo >= longest) return true;
    auto rest = budget->take(poolUser(peer.user), longest - grownTo, longLineTime);
    if (!rest) return false;
    growing.push_back(std::move(rest));
    return true;
}

bool DaemonSocketConnection::isTrickling() const {
    Seconds growingFor = longLineTime - growingUntil->remaining();
    return growingFor > 1 && static_cast<double>(inbox.pendingBytes()) < growingFor * slowestLine;
}

bool DaemonSocketConnection::roomToRead(Seconds patience) {
    std::size_t needed = inbox.pendingBytes() + readChunk;
    if (!budget || inbox.pendingBytes() <= shortLine || grownTo >= needed) return true;
    // In steps, so that a longest line takes a hundred shares and not thousands; never more than a line past the
    // limit can take, whose end the next read brings.
    std::size_t most = inbox.limit() + readChunk - grownTo;
    std::size_t step = (needed - grownTo + roomStep - 1) / roomStep * roomStep;
    std::size_t more = poolsAreOneForAll() ? most : std::min(step, most);
    if (!turn && !(turn = budget->takeTurn(poolUser(peer.user), patience))) return false;
    auto share = budget->take(poolUser(peer.user), more, patience);
    if (!share) return false;
    if (growing.empty()) growingUntil.emplace(longLineTime);
    growing.push_back(std::move(share));
    grownTo += more;
    return true;
}

bool DaemonSocketConnection::receive() {
    std::array<char, readChunk> chunk;
    ssize_t count = ::recv(socket.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (count > 0) inbox.append({chunk.data(), static_cast<std::size_t>(count)});
    return count > 0 || (count < 0 && errno == EAGAIN);
}

} // namespace nimbrel
