/*
 * Takes the names to test from the current snapshot, resolves them in the background and publishes
 * the ids that look suspect in the client state. A flag admits one check at a time, and the time
 * of the last start paces the periodic ones. Between checks, a new snapshot can only remove
 * suspects, not add them.
 */
#include "Client/PrivateRelayCheck.h"

#include "Base/ScopeExit.h"
#include "Client/ClientContext.h"
#include "Presentation/PrivateRelayHint.h"

namespace nimbrel {

namespace {

using Candidates = std::vector<std::pair<UUID, std::string>>;

Candidates candidatesIn(const std::optional<EngineSnapshot>& snapshot) {
    Candidates candidates;
    if (!snapshot) return candidates;
    for (const SessionSnapshot& session : snapshot->sessions) {
        if (auto name = PrivateRelayHint::candidate(session)) candidates.emplace_back(session.id, *name);
    }
    return candidates;
}

std::set<UUID> suspectsAmong(const Candidates& candidates, const auto& resolve) {
    // Resolved once, before the candidates, as the yardstick against which each of their results
    // is judged.
    std::optional<bool> publicResolved = resolve(std::string(PrivateRelayHint::publicName));
    std::set<UUID> suspects;
    for (const auto& [id, name] : candidates) {
        if (PrivateRelayHint::suspected(resolve(name), publicResolved)) suspects.insert(id);
    }
    return suspects;
}

} // namespace

void PrivateRelayCheck::startIfDue() {
    if (!running && client.hasPassed(ClientIntervals::relayCheckInterval, lastStart)) client.tasks.spawn(check());
}

Task<> PrivateRelayCheck::check() {
    if (running) co_return;
    running = true;
    // Clears the flag on every way out, also when a lookup throws or the task is destroyed while
    // waiting; a flag left set would block all later checks.
    ScopeExit done([this] { running = false; });
    lastStart = client.now();

    std::set<UUID> suspects;
    // Without candidates there is no lookup, and the empty set published below clears the earlier
    // suspects.
    if (Candidates candidates = candidatesIn(*client.state.snapshot); !candidates.empty()) {
        suspects = co_await offload(&client.environment.background, [candidates, resolve = client.environment.resolve] {
            return suspectsAmong(candidates, resolve);
        });
    }
    client.state.privateRelaySuspects.set(std::move(suspects));
}

void PrivateRelayCheck::trimSuspects(const EngineSnapshot& snapshot) {
    client.state.privateRelaySuspects.edit([&](std::set<UUID>& suspects) {
        std::erase_if(suspects, [&](UUID id) {
            const SessionSnapshot* session = snapshot.session(id);
            return !session || !PrivateRelayHint::candidate(*session);
        });
    });
}

} // namespace nimbrel
