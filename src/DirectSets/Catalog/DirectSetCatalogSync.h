#pragma once

#include <variant>

#include "Base/Clock.h"
#include "DirectSets/Catalog/DirectSetCatalogTransport.h"
#include "DirectSets/Catalog/SigningKeyring.h"
#include "DirectSets/DirectSetStoring.h"

namespace nimbrel {

namespace CatalogStatus {

struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct Ok {
    /// When the refresh started.
    Date time;
    bool operator==(const Ok&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};

} // namespace CatalogStatus

using DirectSetCatalogStatus =
    std::variant<CatalogStatus::Idle, CatalogStatus::Checking, CatalogStatus::Ok, CatalogStatus::Failed>;

/// Keeps the stored catalog up to date for the user's country. A failure leaves the stored one as it is, and the
/// user's choice of sets is never touched. Used on the application's queue.
class DirectSetCatalogSync {
public:
    static constexpr Seconds refreshInterval = 86400;
    static constexpr Seconds retryInterval = 1800;

    /// `currentCountry` gives a code as DirectSetRegion does; anything but two characters means that there is none.
    DirectSetCatalogSync(std::shared_ptr<DirectSetCatalogTransport> source, std::weak_ptr<DirectSetStoring> owner,
                         SigningKeyring trustedKeys, std::function<std::string()> currentCountry,
                         const Clock& timeSource = Clock::system());

    /// At the first call, when the country has changed, and when the interval since the last attempt has passed.
    Task<> refreshIfDue();
    /// False when it failed, when another refresh is running, and when the store is gone.
    Task<bool> refresh();

    const DirectSetCatalogStatus& status() const { return currentStatus; }
    std::function<void()> onStatusChange;

private:
    struct Attempt {
        Date start;
        std::string country;
    };

    bool isDue() const;
    Task<> update(std::shared_ptr<DirectSetStoring> owner, Attempt attempt);
    Task<std::optional<CachedCatalog>> download(Attempt attempt, std::optional<CachedCatalog> cached);
    void setStatus(DirectSetCatalogStatus next);

    std::shared_ptr<DirectSetCatalogTransport> transport;
    std::weak_ptr<DirectSetStoring> store;
    SigningKeyring keyring;
    std::function<std::string()> country;
    const Clock& clock;
    DirectSetCatalogStatus currentStatus;
    std::optional<Attempt> lastAttempt;
    /// Held by the running refresh, so that it also ends when its task is destroyed.
    std::weak_ptr<void> running;
};

} // namespace nimbrel
