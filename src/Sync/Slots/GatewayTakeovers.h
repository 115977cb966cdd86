#pragma once

#include <map>
#include <set>

#include "IPC/EngineSnapshot.h"

namespace nimbrel {

/// While a gateway lets another device go, this device's session jumps between connected and dropped for some
/// seconds. The user is shown one calm "connecting" instead.
class GatewayTakeovers {
public:
    /// How long a first connection must last before it is believed.
    static constexpr Seconds settle = 12;
    static constexpr Seconds limit = 60;

    void begin(UUID id, std::optional<std::string> holder, Date now) { running[id] = {std::move(holder), now}; }
    void end(UUID id) { running.erase(id); }
    void endAllBut(const std::set<UUID>& ids);

    /// Begins a takeover when the session's timed pause has run out, and ends one that is over.
    void track(const SessionSnapshot& session, Date now);
    EngineSnapshot present(EngineSnapshot snapshot) const;

private:
    struct Takeover {
        std::optional<std::string> holder;
        Date started;
        std::optional<Date> connectedAt;
        bool droppedOnce = false;
        bool seenEnabled = false;

        /// False when the takeover is over.
        bool follow(const SessionSnapshot& session, Date now);
    };

    bool pauseRanOut(const SessionSnapshot& session, Date now) const;

    std::map<UUID, Takeover> running;
    /// What each paused session showed in the previous snapshot.
    std::map<UUID, GatewayPause> lastPauses;
};

} // namespace nimbrel
