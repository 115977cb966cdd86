#include "IPC/DaemonSocketConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>

#include "Platform/DescriptorIO.h"

namespace nimbrel {

namespace {

/// A request that an application sends every few seconds is shorter; only longer lines wait for room.
constexpr std::size_t shortLine = 16 << 10;
/// A whole longest line takes a few milliseconds on a local socket.
constexpr Seconds longLineTime = 10;
/// A line that holds the turn to grow comes at least this fast after its first second, so that one who trickles
/// holds it for a second and not for `longLineTime`.
constexpr double slowestLine = 64 << 10;
/// While another user wants the turn, from this much on: one who trickles then keeps the other waiting for about a
/// quarter of a second, while any client that sends its line at once has sent far more by then.
constexpr Seconds slowestLineWhenWanted = 0.25;
/// How often a line that holds a wanted turn looks at how fast it comes.
constexpr Seconds wantedTurnCheck = 0.05;

/// Of the lines behind the one that is being sent.
std::size_t bytesBehindFirst(const auto& lines) {
    std::size_t bytes = 0;
    for (auto each = std::next(lines.begin()); each != lines.end(); ++each) bytes += each->line.size();
    return bytes;
}

} // namespace

DaemonSocketConnection::DaemonSocketConnection(FileDescriptor accepted, Peer who, std::size_t maxLineBytes,
                                               DaemonLineBudget* lineBudget, Bounds bounds)
    : socket(std::move(accepted)),
      wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      peer(std::move(who)),
      inbox(maxLineBytes),
      budget(lineBudget),
      bounds(bounds) {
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
        if (!whole) whole = inbox.next();
        if (whole) {
            growingSince.reset();
            bool isLong = std::holds_alternative<DaemonRead::Line>(*whole) && !growing.empty();
            // A whole line that waits for the room to be parsed in waits as long as it takes.
            if (isLong && !holdAsLongest(std::min(deadline.remaining(), unsentFor.value_or(timeout)))) {
                if (deadline.expired()) return DaemonRead::Timeout{};
                continue;
            }
            if (isLong) lastLine = std::make_shared<const std::vector<DaemonLineBudget::Share>>(std::move(growing));
            growing.clear(), grownTo = 0, turn.reset();
            return *std::exchange(whole, std::nullopt);
        }
        if (deadline.expired()) return DaemonRead::Timeout{};
        if (growingSince && (growingFor() > longLineTime || isTrickling())) {
            outbox.withLock([this](Outbox& out) { cutOff(out); });
            // The turn and the room go now, not once the last reply has let go of the connection.
            growing.clear(), grownTo = 0, turn.reset(), growingSince.reset();
            return DaemonRead::Closed{};
        }
        Seconds patience = std::min(deadline.remaining(), unsentFor.value_or(timeout));
        if (!roomToRead(patience)) continue;
        if (growingSince && budget->isTurnWantedBesides(peer.user)) patience = std::min(patience, wantedTurnCheck);
        wait(unsentFor ? POLLIN | POLLOUT : POLLIN, patience);
        if (!receive()) return DaemonRead::Closed{};
    }
}

void DaemonSocketConnection::write(std::string line, int maxPending, Seconds timeout) {
    outbox.withLock([&](Outbox& out) {
        if (out.cutOff) return;
        out.lines.push_back({std::move(line), Deadline(timeout)});
        if (!flush(out)) return;
        bool tooMuch = std::ssize(out.lines) > maxPending ||
                       (!out.lines.empty() && bytesBehindFirst(out.lines) > bounds.maxUnsentBytes);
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

bool DaemonSocketConnection::holdAsLongest(Seconds patience) {
    // Parsed, a line takes tens of times its length, and the more so for lines parsed side by side: until its request
    // has been answered, a long line holds the room of a longest one, so that those of users other than root are
    // parsed one at a time, as the room was taken before it grew with the bytes.
    std::size_t longest = inbox.limit() + readChunk;
    if (grownTo >= longest) return true;
    auto rest = budget->take(peer.user, longest - grownTo, patience);
    if (!rest) return false;
    growing.push_back(std::move(rest));
    grownTo = longest;
    return true;
}

Seconds DaemonSocketConnection::growingFor() const {
    return Clock::system().uptime() - *growingSince;
}

bool DaemonSocketConnection::isTrickling() const {
    Seconds grown = growingFor();
    // Whether another user wants the turn matters only before the line's first second is up.
    Seconds from = grown > slowestLineWhenWanted && grown <= 1 && budget->isTurnWantedBesides(peer.user)
                       ? slowestLineWhenWanted
                       : 1;
    return grown > from && static_cast<double>(inbox.pendingBytes()) < grown * slowestLine;
}

bool DaemonSocketConnection::roomToRead(Seconds patience) {
    std::size_t needed = inbox.pendingBytes() + readChunk;
    if (!budget || inbox.pendingBytes() <= shortLine || grownTo >= needed) return true;
    // In steps, so that a longest line takes a hundred shares and not thousands; never more than a line past the
    // limit can take, whose end the next read brings.
    std::size_t most = inbox.limit() + readChunk - grownTo;
    std::size_t step = (needed - grownTo + bounds.roomStep - 1) / bounds.roomStep * bounds.roomStep;
    std::size_t more = std::min(step, most);
    if (!turn) {
        auto wanted = [wake = wakeUp.get()] { ::eventfd_write(wake, 1); };
        if (!(turn = budget->takeTurn(peer.user, patience, wanted))) return false;
    }
    Seconds asked = Clock::system().uptime();
    auto share = budget->take(peer.user, more, patience);
    // The time that a line waits for room is not counted against it.
    if (growingSince) *growingSince += Clock::system().uptime() - asked;
    if (!share) return false;
    if (growing.empty()) growingSince = Clock::system().uptime();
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
