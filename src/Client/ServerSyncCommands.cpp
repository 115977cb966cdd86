// The client model's commands that move sync onto the web service and off it.

#include "Base/Collections.h"
#include "Client/ClientContext.h"
#include "Client/NimbrelClient.h"
#include "Localization/L10n.h"

namespace nimbrel {

namespace {

// A task rather than a plain value, so that both commands can return it from the same expression
// as the real switch.
Task<ServerSyncSetup> notOffered() {
    co_return SyncSetup::Failed{tr("Синхронизация через сайт недоступна в этой сборке")};
}

} // namespace

const std::shared_ptr<ServerSyncFiles>& NimbrelClient::serverSync() const {
    return context->environment.serverSync;
}

Task<ServerSyncSetup> NimbrelClient::enableServerSync() {
    return serverSync() ? switchToServerAfter(serverSync()->prepare()) : notOffered();
}

Task<ServerSyncSetup> NimbrelClient::acceptRecoveryCode(std::string code) {
    return serverSync() ? switchToServerAfter(serverSync()->accept(std::move(code))) : notOffered();
}

// Any outcome but `Enabled` goes back to the caller as it is, with the configuration untouched.
Task<ServerSyncSetup> NimbrelClient::switchToServerAfter(Task<ServerSyncSetup> preparation) {
    ServerSyncSetup setup = co_await preparation;
    if (!std::holds_alternative<SyncSetup::Enabled>(setup)) co_return setup;

    co_await update([](NimbrelConfiguration& edited) {
        edited.iCloud.transport = SyncTransportKind::server;
        // Until a pass has agreed with the server, an erased document there must not switch sync
        // off; `reconcileOnce` looks at this flag.
        edited.iCloud.serverAgreed = false;
        edited.iCloud.setEnabled(true, mapped(edited.profiles, &InternalProfile::id),
                                 mapped(edited.exits, &ExitProfile::id));
    });
    context->sync.resetServerPolling();
    // Forced, but without `replace`: the settings here do not claim precedence over a document
    // that the server already holds.
    co_await reconcileICloud(/*replace=*/false, /*force=*/true);
    co_return setup;
}

Task<> NimbrelClient::disableSync() {
    co_await update([](NimbrelConfiguration& edited) { edited.iCloud.enabled = edited.iCloud.serverAgreed = false; });
    context->sync.resetServerPolling();
    context->sync.settleIfOff();
}

Task<std::optional<std::string>> NimbrelClient::deleteServerSyncData() {
    if (!serverSync()) co_return std::nullopt;
    try {
        // The server's data goes first. If that fails, sync stays on as it was and the command can
        // be repeated.
        co_await serverSync()->deleteServerData();
    } catch (const std::exception& error) {
        co_return error.what();
    }
    co_await disableSync();
    co_return std::nullopt;
}

} // namespace nimbrel
