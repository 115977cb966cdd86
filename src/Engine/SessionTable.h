#pragma once

#include "Engine/EngineContext.h"
#include "Engine/ExitSession.h"
#include "Engine/InternalSession.h"

namespace nimbrel {

/// The live records. Hold one by `shared_ptr` while calling anything that may drop it.
class SessionTable {
public:
    explicit SessionTable(const StoredState& stored) : state(stored) {}

    /// Every profile that was ever prepared, running or not.
    std::map<UUID, std::shared_ptr<InternalSession>> internals;
    std::shared_ptr<ExitSession> exit;

    /// Each of these gives null when there is none.
    std::shared_ptr<InternalSession> internal(UUID id) const;
    std::shared_ptr<ExitSession> exitWith(UUID id) const;
    std::shared_ptr<Session> find(UUID id) const;
    /// The exit while it is turned on.
    std::shared_ptr<ExitSession> enabledExit() const;
    /// The exit while it is turned on and has not failed for good: then it owns the traffic, connected or not.
    std::shared_ptr<ExitSession> activeExit() const;

    /// A copy, so that the table may change during a loop over it.
    std::vector<std::shared_ptr<InternalSession>> allInternals() const;
    /// Those that are turned on, in the order of the configuration.
    std::vector<std::shared_ptr<InternalSession>> orderedInternalSessions() const;

    /// Whether the check applies to the profile or exit and is switched on for it. A session's own copy of its
    /// profile counts before the configuration's.
    bool isEnabled(CheckKind check, UUID id) const;

private:
    const StoredState& state;
};

} // namespace nimbrel
