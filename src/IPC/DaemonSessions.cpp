/*
 * Reads lines from daemon connections, checks their envelope, hands the requests to a handler and
 * writes back its replies. `serve` loops on one connection, `dispatch` judges a line, and
 * `perform` admits its request and gives the handler callbacks that hold the Peer and not the
 * sessions. Connections served by one DaemonSessions share its limits, its stop flags and the
 * cache of the last encoded snapshot.
 */
#include "IPC/DaemonSessions.h"

#include <fmt/format.h>

#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// How soon a connection notices `stop()` and its own idleness.
constexpr Seconds readSlice = 1;

// What is still served during shutdown; a request kind not named here is refused then.
bool onlyReads(const HelperRequest& request) {
    return std::holds_alternative<Request::Hello>(request) || std::holds_alternative<Request::Snapshot>(request);
}

} // namespace

// Encodes a snapshot once and reuses the text while an equal one is asked for, changing only the
// number. For id 7, the leading `{"id":0` of the encoded line is cut off and `{"id":7` takes its
// place; the cached tail already ends with the line break.
std::string DaemonSnapshotLines::line(std::uint64_t id, const Response::Snapshot& snapshot) {
    std::scoped_lock held(lock);
    if (!last || !(last->first == snapshot)) {
        std::string whole = DaemonFraming::line(DaemonFrame::answering(0, snapshot));
        // What follows `{"id":0`, the number being the first member.
        last.emplace(snapshot, whole.substr(whole.find(',')));
    }
    return fmt::format("{{\"id\":{}", id) + last->second;
}

/// All that a reply needs, so that it may come after the sessions are gone.
struct DaemonSessions::Peer {
    std::shared_ptr<DaemonClientConnection> connection;
    DaemonSessionLimits limits;
    std::shared_ptr<DaemonIdleness> idleness;
    std::shared_ptr<DaemonSnapshotLines> snapshotLines;
    /// Only the serving thread raises it.
    std::atomic<int> inFlight = 0;

    void send(const DaemonFrame& frame) const { write(DaemonFraming::line(frame)); }
    void answer(std::uint64_t id, HelperResponse response) const {
        const auto* snapshot = std::get_if<Response::Snapshot>(&response);
        write(snapshot ? snapshotLines->line(id, *snapshot)
                       : DaemonFraming::line(DaemonFrame::answering(id, response)));
    }
    void write(std::string line) const {
        connection->write(std::move(line), limits.maxPendingWrites, limits.writeTimeout);
    }

    void refuse(std::optional<std::uint64_t> id, const char* code, std::string message) const {
        send(DaemonFrame::refusing(id, code, std::move(message)));
    }
};

DaemonSessions::DaemonSessions(DaemonSessionLimits sessionLimits, Handler requestHandler, Log logLine,
                               const Clock& idleClock)
    : limits(sessionLimits), handler(std::move(requestHandler)), log(std::move(logLine)), clock(idleClock) {}

void DaemonSessions::serve(const std::shared_ptr<DaemonClientConnection>& connection,
                           std::shared_ptr<DaemonIdleness> idleness) {
    if (!idleness) idleness = std::make_shared<DaemonIdleness>(clock);
    auto peer = std::make_shared<Peer>(connection, limits, std::move(idleness), snapshotLines);
    Seconds lastActivity = clock.uptime();
    int badFrames = 0;
    while (!stopped) {
        DaemonReadResult result = connection->readLine(readSlice);
        if (const auto* line = std::get_if<DaemonRead::Line>(&result)) {
            // A peer that sends only empty lines asks for nothing, and stays idle.
            if (line->text.empty()) continue;
            lastActivity = clock.uptime();
            peer->idleness->heard();
            // Counts bad frames in a row: with a limit of 3, two bad ones, a good one and another
            // bad one leave the count at 1, and the connection stays open.
            badFrames = dispatch(line->text, connection->takeLineShare(), peer) ? 0 : badFrames + 1;
        } else if (std::holds_alternative<DaemonRead::TooLong>(result)) {
            refuseLongLine(*peer);
            ++badFrames;
        } else if (std::holds_alternative<DaemonRead::Closed>(result) ||
                   clock.uptime() - lastActivity > limits.idleTimeout) {
            break;
        } else {
            continue;
        }
        if (badFrames >= limits.maxBadFrames) return connection->closeAfterBadFrames();
    }
    connection->close();
}

void DaemonSessions::refuseLongLine(const Peer& peer) {
    log(fmt::format(untranslated("строка длиннее {} байт от {}: отброшена"), limits.maxLineBytes,
                    peer.connection->peerDescription()));
    peer.refuse(std::nullopt, DaemonFrameError::frameTooLarge, tr("строка длиннее %@ байт", limits.maxLineBytes));
}

bool DaemonSessions::dispatch(const std::string& line, DaemonLineBudget::Share share,
                              const std::shared_ptr<Peer>& peer) {
    auto [header, frame] = DaemonFraming::read(line);
    if (!header || !header->id) {
        peer->refuse(std::nullopt, DaemonFrameError::badFrame, tr("кадр не разобран: нужен JSON-объект с номером id"));
        return false;
    }
    std::uint64_t id = *header->id;
    // A missing version passes as the current one. This comes before the look at `frame`, or a
    // line of another version that fails to decode would be answered as an unknown request and not
    // count as bad.
    if (header->v && *header->v != DaemonFrame::envelopeVersion) {
        peer->refuse(
            id, DaemonFrameError::unsupportedEnvelope,
            tr("версия конверта %@ не поддерживается: служба понимает %@", *header->v, DaemonFrame::envelopeVersion));
        return false;
    }
    if (!frame) {
        // Most likely a newer application, which did nothing wrong.
        peer->send(DaemonFrame::answering(id, Response::Failure{DaemonFraming::unknownRequestText()}));
        return true;
    }
    if (!frame->request) {
        peer->refuse(id, DaemonFrameError::badFrame, tr("в кадре нет запроса"));
        return false;
    }
    perform(id, std::move(*frame->request), std::move(share), peer);
    return true;
}

void DaemonSessions::perform(std::uint64_t id, HelperRequest request, DaemonLineBudget::Share share,
                             const std::shared_ptr<Peer>& peer) {
    if (shuttingDown && !onlyReads(request)) {
        return peer->refuse(id, DaemonFrameError::shuttingDown,
                            tr("Служба Davazura останавливается: повторите через несколько секунд"));
    }
    // Checking and raising are two steps, which is enough because replies on other threads can
    // only lower the count. With a limit of 4, a request that finds 3 in flight is admitted and
    // one that finds 4 is refused.
    if (peer->inFlight >= limits.maxInFlight)
        return peer->refuse(id, DaemonFrameError::busy, DaemonFraming::busyText());
    ++peer->inFlight;
    // The request holds the room of its line, and keeps its connection from being idle, until it has been answered
    // or dropped.
    peer->idleness->asked();
    // A shared_ptr runs its deleter even when it holds null, so this fires once, when the last
    // copy goes, whether `reply` was called or only destroyed.
    std::shared_ptr<void> pendingAnswer(nullptr, [idleness = peer->idleness](void*) {
        idleness->heard();
        idleness->answered();
    });
    auto reply = [peer, id, share = std::move(share), pendingAnswer](HelperResponse response) {
        // Lowered before the write, so that a client that sends its next request on reading this
        // answer finds the place free.
        --peer->inFlight;
        peer->answer(id, std::move(response));
    };
    // Only one of `reply` and `busy` may run for a request, since each lowers the count. This one
    // holds neither the share nor `pendingAnswer`, so keeping it does not keep the room taken.
    auto busy = [peer, id] {
        --peer->inFlight;
        peer->refuse(id, DaemonFrameError::busy, DaemonFraming::busyText());
    };
    RequestAsker asker{peer->connection->peerUser(), [peer] { return !peer->connection->hasGone(); }, busy};
    // False means that the handler did not take the request; it must not have called `busy` itself
    // then.
    if (handler(std::move(request), std::move(reply), std::move(asker))) return;
    busy();
}

} // namespace nimbrel
