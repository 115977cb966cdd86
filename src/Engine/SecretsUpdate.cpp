/*
 * Checks a batch of secret changes, stores the accepted ones in one write and passes them on to
 * the live sessions. The changes are applied to a Draft, a copy of the stored secrets that also
 * notes which ids got a new value. After the write, those notes decide which session starts, which
 * restarts and which is left alone. The order matters: sessions are touched only after the store
 * has succeeded, and the snapshot is published after them.
 */
#include "Engine/SecretsUpdate.h"

#include "Base/Match.h"
#include "Engine/EngineTexts.h"
#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/SessionCarryOver.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"
#include "Validation/WireGuardKey.h"

namespace nimbrel {
namespace {

using Refusal = std::optional<std::string>;

// The limit counts bytes, not letters, and 256 itself still passes: in UTF-8, 128 Cyrillic letters
// of two bytes each are accepted and 129 are refused.
Refusal passwordProblem(const std::string& password, const FortiClientBackend& backend) {
    constexpr std::size_t mostBytes = 256;
    if (!password.empty() && password.size() <= mostBytes && !Text::containsAny(password, Text::isControl)) return {};
    return forti(
        backend,
        LocalizedText("Пароль нельзя передать openfortivpn: он пуст, в нём перевод строки или он длиннее %@ байт",
                      mostBytes));
}

Refusal keysProblem(const ExitSecrets& keys) {
    if (!WireGuardKey::isValid(keys.privateKey)) return tr("Приватный ключ WireGuard неверный");
    // The preshared key is optional, so an empty one passes, while the private key has to be valid
    // in each case.
    if (!keys.presharedKey.empty() && !WireGuardKey::isValid(keys.presharedKey)) {
        return tr("Общий ключ WireGuard неверный");
    }
    return {};
}

/// The secrets as the accepted changes leave them.
struct Draft {
    SecretsBundle secrets;
    /// For each id that got a new secret, whether that took the place of another one.
    std::map<UUID, bool> newPasswords;
    // Holds only ids whose stored value really changed; passToSessions goes by these maps and not
    // by the list of changes.
    std::map<UUID, bool> newKeys;

    // Checks before it writes, so a refused change leaves the draft as it was.
    Refusal take(const SecretsChange& change, const FortiClientBackend& backend) {
        return match(
            change,
            [&](const SecretsChanges::Internal& set) {
                Refusal problem = passwordProblem(set.secrets.password, backend);
                if (!problem) put(set, secrets.internals, newPasswords);
                return problem;
            },
            [&](const SecretsChanges::Exit& set) {
                Refusal problem = keysProblem(set.secrets);
                if (!problem) put(set, secrets.exits, newKeys);
                return problem;
            },
            [&](const SecretsChanges::Remove& removal) {
                // A removal does not say which kind the id is, so both maps are cleared. Dropping
                // the notes as well keeps a secret set earlier in the batch from starting or
                // restarting a session.
                secrets.internals.erase(removal.id);
                secrets.exits.erase(removal.id);
                newPasswords.erase(removal.id);
                newKeys.erase(removal.id);
                return Refusal();
            });
    }

    static void put(const auto& set, auto& stored, std::map<UUID, bool>& renewed) {
        auto [place, isFirst] = stored.try_emplace(set.id, set.secrets);
        // Sending the same secret again leaves no note, so it does not interrupt a running
        // session.
        if (!isFirst && place->second == set.secrets) return;
        place->second = set.secrets;
        renewed[set.id] = !isFirst;
    }
};

/// A secret that is set for the first time restarts nothing.
void passToSessions(EngineContext& engine, const Draft& draft) {
    for (auto [id, replaced] : draft.newPasswords) {
        auto session = engine.sessions.internal(id);
        // A session that is turned off is not touched; its new secret just stays stored.
        if (!session || !engine.state.isOn(id)) continue;
        // Tested before `replaced`, because a waiting session has to start whether its secret is
        // the first one or a replacement.
        if (session->phase == SessionPhase::waitingSecrets) {
            engine.internals.startInternal(*session);
        } else if (replaced) {
            restartFor(engine, *session, tr("изменён пароль"));
        }
    }
    auto exit = engine.sessions.enabledExit();
    if (!exit || !draft.newKeys.contains(exit->id)) return;
    if (exit->phase == SessionPhase::waitingSecrets) {
        engine.exit.startExit(*exit);
    } else if (draft.newKeys.at(exit->id)) {
        restartFor(engine, *exit, tr("изменены ключи выхода"));
    }
}

/// A secret belongs to a profile or an exit of the configuration; a removal needs nobody to belong to.
Refusal ownerProblem(const NimbrelConfiguration& configuration, const SecretsChange& change) {
    auto owner = match(
        change,
        [](const SecretsChanges::Internal& set) { return std::pair(set.id, std::optional(ProfileKind::internal)); },
        [](const SecretsChanges::Exit& set) { return std::pair(set.id, std::optional(ProfileKind::exit)); },
        [](const SecretsChanges::Remove& removal) { return std::pair(removal.id, std::optional<ProfileKind>()); });
    // A removal carries no kind and passes here, so secrets can be removed after their profile has
    // left the configuration. Keys for an exit sent with the id of an internal profile are
    // refused.
    if (!owner.second || configuration.kind(owner.first) == owner.second) return {};
    return tr("Подключение не найдено");
}

} // namespace

HelperResponse updateSecrets(EngineContext& engine, const std::vector<SecretsChange>& changes) {
    Draft draft{engine.state.secrets()};
    Refusal refusal;
    for (const SecretsChange& change : changes) {
        refusal = ownerProblem(engine.state.configuration(), change);
        if (!refusal) refusal = draft.take(change, *engine.environment.forti);
        if (refusal) break;
    }
    // Also reached after a refusal: if the second of three changes is refused, the first is stored
    // and passed on, the third is not looked at, and the caller gets the refusal at the end.
    if (auto failure = engine.state.store(draft.secrets)) return answer(failure);
    passToSessions(engine, draft);
    engine.snapshots.publish();
    if (refusal) return Response::Failure{*refusal};
    return Response::Ok{};
}

} // namespace nimbrel
