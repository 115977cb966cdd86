/*
 * Refreshes the stored catalog through a transport and a parser, and reports progress as a status.
 * refreshIfDue consults the last attempt and calls refresh, which admits one run at a time, lets
 * update download and store, and turns runtime errors into a Failed status. The attempt's start
 * and country are fixed at the beginning, so that a country changing during a wait does not mix
 * two catalogs.
 */
#include "DirectSets/Catalog/DirectSetCatalogSync.h"

#include "DirectSets/Catalog/DirectSetCatalogParser.h"
#include "Localization/L10n.h"

namespace nimbrel {

DirectSetCatalogSync::DirectSetCatalogSync(std::shared_ptr<DirectSetCatalogTransport> source,
                                           std::weak_ptr<DirectSetStoring> owner, SigningKeyring trustedKeys,
                                           std::function<std::string()> currentCountry, const Clock& timeSource)
    : transport(std::move(source)),
      store(std::move(owner)),
      keyring(std::move(trustedKeys)),
      country(std::move(currentCountry)),
      clock(timeSource) {}

bool DirectSetCatalogSync::isDue() const {
    if (!lastAttempt || lastAttempt->country != country()) return true;
    bool failed = std::holds_alternative<CatalogStatus::Failed>(currentStatus);
    // After a failure at second 0 a call at 1800 is due again; after a success it is not until
    // 86400.
    return clock.now() - lastAttempt->start >= (failed ? retryInterval : refreshInterval);
}

Task<> DirectSetCatalogSync::refreshIfDue() {
    if (isDue()) co_await refresh();
}

Task<bool> DirectSetCatalogSync::refresh() {
    auto owner = store.lock();
    if (!running.expired() || !owner) co_return false;
    // This coroutine owns the attempt and running only observes it, so the guard is released
    // however the coroutine ends.
    auto attempt = std::make_shared<Attempt>(clock.now(), country());
    running = attempt;
    // Recorded before the first wait, so that a failed attempt also starts the retry interval.
    lastAttempt = *attempt;

    DirectSetCatalogStatus outcome = CatalogStatus::Ok{attempt->start};
    try {
        co_await update(owner, *attempt);
    } catch (const DirectSetCatalogError& error) {
        outcome = CatalogStatus::Failed{error.what()};
    } catch (const DirectSetCatalogFailure& refusal) {
        outcome = CatalogStatus::Failed{refusal.what()};
    } catch (const std::runtime_error& error) {
        // The two types caught above derive from runtime_error too, so this general handler has to
        // come last.
        outcome = CatalogStatus::Failed{tr("Сайт недоступен: %@", error.what())};
    }
    setStatus(outcome);
    co_return std::holds_alternative<CatalogStatus::Ok>(outcome);
}

Task<> DirectSetCatalogSync::update(std::shared_ptr<DirectSetStoring> owner, Attempt attempt) {
    std::optional<CachedCatalog> cached = owner->directSettings().catalog;
    std::optional<CachedCatalog> wanted;
    // Without a two-character country, wanted stays empty: a stored catalog is removed and the
    // refresh still counts as Ok.
    if (Text::characterCount(attempt.country) == 2) {
        setStatus(CatalogStatus::Checking{});
        wanted = co_await download(attempt, cached);
    }
    if (wanted != cached) co_await owner->updateDirect([wanted](DirectSettings& direct) { direct.catalog = wanted; });
}

/// Gives the cached catalog back, with its old date, when the service has nothing new.
Task<std::optional<CachedCatalog>> DirectSetCatalogSync::download(Attempt attempt,
                                                                  std::optional<CachedCatalog> cached) {
    bool sameCountry = cached && cached->country == attempt.country;
    // The tag goes out only for the same country; otherwise "nothing new" could bring back another
    // country's catalog.
    auto reply = co_await transport->fetch(attempt.country, sameCountry ? cached->etag : std::nullopt);
    if (!reply) co_return cached;
    CachedCatalog fresh =
        DirectSetCatalogParser::parseResponse(reply->data, keyring, attempt.country, reply->etag, attempt.start);
    // The fetch date is left out of the comparison, so unchanged content causes no write to the
    // store.
    if (cached && cached->country == fresh.country && cached->etag == fresh.etag && cached->sets == fresh.sets) {
        co_return cached;
    }
    co_return fresh;
}

void DirectSetCatalogSync::setStatus(DirectSetCatalogStatus next) {
    if (next == currentStatus) return;
    currentStatus = std::move(next);
    if (onStatusChange) onStatusChange();
}

} // namespace nimbrel
