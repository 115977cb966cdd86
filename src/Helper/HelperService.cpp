#include "Helper/HelperService.h"

#include <fmt/format.h>

#include "Base/ThreadPriority.h"
#include "Helper/ActingAs.h"
#include "Helper/ClientUser.h"
#include "Helper/HelperLog.h"
#include "IPC/DaemonSocketConnection.h"
#include "Localization/L10n.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

constexpr DaemonSessionLimits limits{.maxInFlight = 16,
                                     .maxPendingWrites = 64,
                                     .writeTimeout = 5,
                                     .idleTimeout = 300,
                                     .maxLineBytes = DaemonFraming::maxLineBytes,
                                     .maxBadFrames = 5};

constexpr std::size_t maxPathBytes = 4096;
constexpr Seconds pathTimeout = 5;

/// The connection gives way to another when it has been idle for long.
ConnectionSlots::Occupant occupant(const std::shared_ptr<DaemonSocketConnection>& connection,
                                   std::shared_ptr<const DaemonIdleness> idleness) {
    return {[idleness] { return idleness->idleFor(); },
            [weak = std::weak_ptr(connection)] {
                if (auto living = weak.lock()) living->cut();
            }};
}

DaemonSocketConnection::Peer fromPeer(PeerCredentials peer, const HelperPools& pools) {
    return {fmt::format("uid {}, pid {}", peer.user, peer.process), pools.countedAs(peer.user)};
}

/// Reads nothing. A client writes its request before it reads, so the socket stays open until that has come: were
/// the write to fail, the user would hear of a closed connection and not of the reason.
void turnAway(FileDescriptor socket, const std::string& line) {
    (void)Sockets::sendAll(socket.get(), asBytes(line), 1);
    Sockets::waitReadable(socket.get(), 1);
}

} // namespace

HelperService::HelperService(const Setup& setup)
    : admission(setup.clientRequirement, setup.installer),
      sessions(limits, setup.handle, HelperLog::write),
      updater{setup.paths, setup.clientRequirement.value_or("")},
      onUpdated(setup.onUpdated),
      pools(setup.pools),
      lineBudget(pools.lines),
      requestSlots(pools.slots),
      updateSlots(pools.slots),
      requestListener(setup.socketPath, setup.installer, ClientUser::adminGroup(),
                      std::bind_front(&HelperService::serveRequests, this), pools.listener),
      updateListener(setup.updateSocketPath, setup.installer, ClientUser::adminGroup(),
                     std::bind_front(&HelperService::serveUpdate, this), pools.listener) {}

void HelperService::resume() {
    requestListener.resume();
    updateListener.resume();
}

void HelperService::stop() {
    sessions.stop();
    requestListener.close();
    updateListener.close();
    updatesAllowed.set(false);
}

std::optional<ConnectionSlots::Slot> HelperService::admit(ConnectionSlots& slots, FileDescriptor& socket,
                                                          PeerCredentials peer, const Refusing& refusing) {
    auto refusal = admission.refusal(peer);
    uid_t user = pools.countedAs(peer.user);
    std::optional<ConnectionSlots::Slot> slot = refusal ? std::nullopt : slots.serve(user);
    if (slot) return slot;
    // One who is turned away waits for a second at most, and never in the place of one who is served.
    if (auto turning = slots.turnAway(user)) {
        const char* code = refusal ? DaemonFrameError::unauthorized : DaemonFrameError::busy;
        turnAway(std::move(socket), refusing(code, refusal.value_or(DaemonFraming::busyText())));
    }
    return std::nullopt;
}

void HelperService::serveRequests(FileDescriptor socket, PeerCredentials peer) {
    // However many connections they open, the threads of users other than root run behind root's and the helper's own
    // work, from their admission on, as the pools count their user. The listener's thread waits ahead again once the
    // client has gone.
    ThreadPriority priority = ThreadPriority::forUser(pools.countedAs(peer.user));
    auto slot = admit(requestSlots, socket, peer, [](const char* code, std::string reason) {
        return DaemonFraming::line(DaemonFrame::refusing(std::nullopt, code, std::move(reason)));
    });
    if (!slot) return;
    auto connection = std::make_shared<DaemonSocketConnection>(std::move(socket), fromPeer(peer, pools),
                                                               limits.maxLineBytes, &lineBudget, pools.connection);
    auto idleness = std::make_shared<DaemonIdleness>();
    slot->occupy(occupant(connection, idleness));
    sessions.serve(connection, idleness);
}

void HelperService::serveUpdate(FileDescriptor socket, PeerCredentials peer) {
    auto slot = admit(updateSlots, socket, peer, [](const char*, std::string reason) { return reason + "\n"; });
    if (!slot) return;
    FileIdentity client = peerIdentity(socket.get());
    auto connection = std::make_shared<DaemonSocketConnection>(std::move(socket), fromPeer(peer, pools), maxPathBytes);
    auto idleness = std::make_shared<DaemonIdleness>();
    slot->occupy(occupant(connection, idleness));
    DaemonReadResult request = connection->readLine(pathTimeout);
    idleness->asked();
    // Silence could be taken for success, so a peer that sent no whole line is refused like one with a bad path.
    const auto* path = std::get_if<DaemonRead::Line>(&request);
    updateHelper(path ? path->text : "", client, *connection);
    connection->close();
}

void HelperService::updateHelper(const std::string& applicationPath, const FileIdentity& client,
                                 DaemonClientConnection& connection) {
    updatesAllowed.withLock([&](bool allowed) {
        if (!allowed) return;
        HelperLog::write(fmt::format(untranslated("самообновление из {}"), applicationPath));
        std::optional<std::string> refusal = updater.install(applicationPath, client);
        HelperLog::write(refusal ? fmt::format(untranslated("самообновление отклонено: {}"), *refusal)
                                 : untranslated("бинарники обновлены, перезапуск"));
        connection.write(refusal.value_or("") + "\n", limits.maxPendingWrites, limits.writeTimeout);
        if (!refusal) onUpdated();
    });
}

} // namespace nimbrel
