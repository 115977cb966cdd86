#include "Client/SecretsCourier.h"

#include "Base/Collections.h"
#include "Client/ClientContext.h"
#include "DirectSets/DirectListComposer.h"
#include "Localization/L10n.h"

namespace nimbrel {

namespace {

/// Nothing when the bundle has no secret that would let the connection start.
std::optional<SecretsChange> usableEntry(const SecretsBundle& bundle, UUID id) {
    if (auto secrets = bundle.ofProfile(id); !secrets.password.empty()) return SecretsChanges::Internal{id, secrets};
    if (auto secrets = bundle.ofExit(id); !secrets.privateKey.empty()) return SecretsChanges::Exit{id, secrets};
    return std::nullopt;
}

} // namespace

Task<> SecretsCourier::pushMissing(std::vector<UUID> ids, bool force) {
    std::set<UUID> missing(ids.begin(), ids.end());
    std::erase_if(missing, [this](UUID id) { return !client.configuration().kind(id); });
    if (missing.empty()) {
        lastPushed.clear();
        co_return;
    }
    bool justPushed = missing == lastPushed && !client.hasPassed(ClientIntervals::secretsRetryInterval, lastPushAt);
    if (!force && (justPushed || client.secrets.isDenied())) co_return;
    lastPushed = missing;
    lastPushAt = client.now();

    auto bundle = co_await client.secrets.load();
    if (!bundle) co_return;
    auto changes = compactMapped(missing, [&](UUID id) { return usableEntry(*bundle, id); });
    if (changes.empty()) co_return;
    Delivery delivery = co_await client.send(Request::UpdateSecrets{std::move(changes)});
    if (delivery.failed()) client.state.postError(client.texts().helperRejectedSecrets(delivery.text));
}

Task<> SecretsCourier::deliver(SecretsChange change) {
    UUID id = subjectOf(change);
    undelivered.erase(id);
    Delivery delivery = co_await client.send(Request::UpdateSecrets{{change}});
    if (delivery.unreachable()) undelivered.insert(id);
    if (delivery.failed() && !std::holds_alternative<SecretsChanges::Remove>(change)) {
        client.state.postError(client.texts().helperRejectedSecret(delivery.text));
    }
}

Task<Delivery> SecretsCourier::stageRemote() {
    if (!std::exchange(stagePending, false)) co_return {};
    ++stagesUnderWay;
    ScopeExit done([this] { --stagesUnderWay; });
    Delivery delivery =
        co_await client.send(Request::StageRemote{engineView(client.configuration()), client.secrets.settled()});
    if (delivery.unreachable()) stagePending = true;
    if (delivery.failed()) client.state.postError(tr("Помощник не принял профиль из iCloud: %@", delivery.text));
    co_return delivery;
}

bool SecretsCourier::hasUndeliveredSecretsAmong(const std::set<UUID>& ids) const {
    return std::ranges::any_of(undelivered, [&](UUID id) { return ids.contains(id); });
}

Task<> SecretsCourier::deliverPending(std::optional<std::set<UUID>> holders) {
    // The secrets of what the configuration holds are only known from the vault, which is read again once its
    // failure is old enough, as for the missing secrets.
    bool needsVault =
        std::ranges::any_of(undelivered, [&](UUID id) { return client.configuration().kind(id).has_value(); });
    if (needsVault && !client.secrets.cached() && !client.secrets.isDenied()) co_await client.secrets.load();
    for (UUID id : std::set(undelivered)) {
        if (!undelivered.contains(id)) continue;
        const auto& secrets = client.secrets.cached();
        bool exists = client.configuration().kind(id).has_value();
        // Until the vault has been read, nothing tells what to send: the id waits, for a removal would leave the
        // helper without the secret, and the helper's own may be another's.
        if (exists && !secrets) continue;
        if (exists && holders && !holders->contains(id)) continue;
        co_await deliver(exists ? entryOf(*secrets, id) : SecretsChanges::Remove{id});
    }
    co_await stageRemote();
}

void SecretsCourier::noteAllUndelivered() {
    const NimbrelConfiguration& configuration = client.configuration();
    for (const InternalProfile& profile : configuration.profiles) undelivered.insert(profile.id);
    for (const ExitProfile& exit : configuration.exits) undelivered.insert(exit.id);
}

void SecretsCourier::forgetPending() {
    undelivered.clear();
    stagePending = false;
}

} // namespace nimbrel
