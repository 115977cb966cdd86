// The client model's export and import of the settings file.

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Client/ClientContext.h"
#include "Client/NimbrelClient.h"
#include "DirectSets/DirectListComposer.h"
#include "Localization/L10n.h"

namespace nimbrel {

namespace {

tl::unexpected<ClientFailure> failure(std::string message) {
    return tl::unexpected(ClientFailure{std::move(message)});
}

/// The file holds only a flat list, so the own sets go into that. The catalog's sets are not the user's to hand on.
NimbrelConfiguration exportable(NimbrelConfiguration configuration) {
    configuration.direct.enabledCatalogSets.clear();
    return engineView(std::move(configuration));
}

/// This computer's sync book, fitted to the imported configuration.
ICloudSyncBook bookFor(const NimbrelConfiguration& imported, ICloudSyncBook book) {
    book.conflicts.clear();
    book.directConflict.reset();
    if (book.enabled) {
        book.profiles = mapped(imported.profiles, &InternalProfile::id);
        book.exits = mapped(imported.exits, &ExitProfile::id);
    } else {
        std::erase_if(book.profiles, [&](UUID id) { return !imported.profile(id); });
        std::erase_if(book.exits, [&](UUID id) { return !imported.exit(id); });
        std::erase_if(book.stamps, [&](const auto& entry) { return !imported.kind(entry.first); });
    }
    return book;
}

} // namespace

Task<tl::expected<std::string, ClientFailure>> NimbrelClient::exportDocument(Date at) {
    auto secrets = co_await context->secrets.load(/*force=*/true);
    if (!secrets) co_return failure(secrets.error());
    try {
        co_return SettingsDocument{exportable(configuration()), std::move(*secrets), at}.encoded();
    } catch (const std::exception& error) {
        co_return failure(tr("Файл не собрался: %@", error.what()));
    }
}

Task<tl::expected<void, ClientFailure>> NimbrelClient::importDocument(SettingsDocument document) {
    if (!context->state.linkIsReady()) co_return failure(texts().importHelperDown());
    if (auto lock = context->file.lockedBecause()) co_return failure(*lock);

    // A snapshot may show the new digest before the answer is here, and must not be met with the old settings.
    context->polling.noteConfigurationPush();
    Delivery delivery = co_await send(Request::ReplaceAll{document.configuration, document.secrets});
    if (delivery.failed()) co_return failure(texts().importRejected(delivery.text));
    if (delivery.unreachable()) {
        // The helper may have carried the import out before it went away, and a snapshot does not show whose
        // passwords it holds.
        context->courier.noteAllUndelivered();
        co_return failure(texts().importNoAnswer(delivery.text));
    }

    // The helper runs on the new settings now, so the model follows whatever else fails.
    NimbrelConfiguration imported = std::move(document.configuration);
    imported.iCloud = bookFor(imported, configuration().iCloud);
    std::vector<std::string> problems;
    if (auto problem = context->file.write(imported)) problems.push_back(*problem);
    context->courier.forgetPending();
    context->secrets.replace(std::move(document.secrets));
    context->sync.setReplacePending(imported.iCloud.enabled);
    context->state.configuration.set(std::move(imported));
    if (auto problem = co_await context->secrets.persist()) problems.push_back(*problem);

    context->polling.noteConfigurationPush();
    co_await refresh();
    co_await reconcileICloud(/*replace=*/false, /*force=*/true);
    if (!problems.empty()) co_return failure(texts().importAcceptedBut() + Text::join(problems, "\n"));
    co_return {};
}

} // namespace nimbrel
