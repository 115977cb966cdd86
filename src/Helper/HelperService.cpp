#include "Helper/HelperService.h"

#include <fmt/format.h>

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

std::string describe(PeerCredentials peer) {
    return fmt::format("uid {}, pid {}", peer.user, peer.process);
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
      requestListener(setup.socketPath, setup.installer, ClientUser::adminGroup(),
                      std::bind_front(&HelperService::serveRequests, this)),
      updateListener(setup.updateSocketPath, setup.installer, ClientUser::adminGroup(),
                     std::bind_front(&HelperService::serveUpdate, this)) {}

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

void HelperService::serveRequests(FileDescriptor socket, PeerCredentials peer) {
    if (auto refusal = admission.refusal(peer)) {
        auto frame = DaemonFrame::refusing(std::nullopt, DaemonFrameError::unauthorized, *refusal);
        return turnAway(std::move(socket), DaemonFraming::line(frame));
    }
    sessions.serve(std::make_shared<DaemonSocketConnection>(std::move(socket), describe(peer), limits.maxLineBytes));
}

void HelperService::serveUpdate(FileDescriptor socket, PeerCredentials peer) {
    if (auto refusal = admission.refusal(peer)) return turnAway(std::move(socket), *refusal + "\n");
    DaemonSocketConnection connection(std::move(socket), describe(peer), maxPathBytes);
    DaemonReadResult request = connection.readLine(pathTimeout);
    // Silence could be taken for success, so a peer that sent no whole line is refused like one with a bad path.
    const auto* path = std::get_if<DaemonRead::Line>(&request);
    updateHelper(path ? path->text : "", connection);
    connection.close();
}

void HelperService::updateHelper(const std::string& applicationPath, DaemonClientConnection& connection) {
    updatesAllowed.withLock([&](bool allowed) {
        if (!allowed) return;
        HelperLog::write(fmt::format(untranslated("самообновление из {}"), applicationPath));
        std::optional<std::string> refusal = updater.install(applicationPath);
        HelperLog::write(refusal ? fmt::format(untranslated("самообновление отклонено: {}"), *refusal)
                                 : untranslated("бинарники обновлены, перезапуск"));
        connection.write(refusal.value_or("") + "\n", limits.maxPendingWrites, limits.writeTimeout);
        if (!refusal) onUpdated();
    });
}

} // namespace nimbrel
