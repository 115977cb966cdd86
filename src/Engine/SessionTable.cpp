/*
 * Finds live session records by id, by being turned on, or in the order of the configuration. The
 * records live in the table, while whether one is turned on is asked of the stored state at each
 * call, so the answers follow a change there at once. The finders hand out shared pointers, which
 * keep a record alive even if the table drops it meanwhile.
 */
#include "Engine/SessionTable.h"

#include "Base/Collections.h"
#include "Engine/StoredState.h"

namespace nimbrel {

std::shared_ptr<InternalSession> SessionTable::internal(UUID id) const {
    const auto* session = valueAt(internals, id);
    return session ? *session : nullptr;
}

std::shared_ptr<ExitSession> SessionTable::exitWith(UUID id) const {
    return exit && exit->id == id ? exit : nullptr;
}

std::shared_ptr<Session> SessionTable::find(UUID id) const {
    if (auto session = internal(id)) return session;
    return exitWith(id);
}

std::shared_ptr<ExitSession> SessionTable::enabledExit() const {
    return exit && state.isOn(exit->id) ? exit : nullptr;
}

std::shared_ptr<ExitSession> SessionTable::activeExit() const {
    // Failing for good is tested here and being turned on in enabledExit, so both conditions have
    // to hold.
    return exit && !exit->hasFailedForGood() ? enabledExit() : nullptr;
}

std::vector<std::shared_ptr<InternalSession>> SessionTable::allInternals() const {
    return mapped(internals, [](const auto& entry) { return entry.second; });
}

std::vector<std::shared_ptr<InternalSession>> SessionTable::orderedInternalSessions() const {
    std::vector<std::shared_ptr<InternalSession>> sessions;
    // Walks the configuration because the map is sorted by id. Profiles without a record are
    // skipped.
    for (const InternalProfile& profile : state.configuration().profiles) {
        if (auto session = internal(profile.id); session && state.isOn(profile.id)) sessions.push_back(session);
    }
    return sessions;
}

// The first place that knows the id decides: live internal session, configured profile, live exit,
// configured exit. Only the overrides come from a session's own copy; the general watchdog
// settings are always those of the configuration. An unknown id gives false.
bool SessionTable::isEnabled(CheckKind check, UUID id) const {
    const NimbrelConfiguration& configuration = state.configuration();
    auto isOnFor = [&](ProfileKind kind, const auto& profile) {
        return applies(check, kind) && configuration.watchdog.isEnabled(check, profile.checkOverrides);
    };
    if (auto session = internal(id)) return isOnFor(ProfileKind::internal, session->profile);
    if (const auto* profile = configuration.profile(id)) return isOnFor(ProfileKind::internal, *profile);
    if (auto session = exitWith(id)) return isOnFor(ProfileKind::exit, session->profile);
    if (const auto* profile = configuration.exit(id)) return isOnFor(ProfileKind::exit, *profile);
    return false;
}

} // namespace nimbrel
