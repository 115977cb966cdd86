#pragma once

#include <functional>

#include "Engine/EngineContext.h"
#include "Engine/Session.h"
#include "Engine/Watchdog/Finding.h"

namespace nimbrel {

/// The checks of one session in one tick. Acts on their findings and logs them; only the first that asks for a
/// recovery gets one.
class CheckRound {
public:
    CheckRound(const CheckRound&) = delete;
    CheckRound& operator=(const CheckRound&) = delete;

protected:
    CheckRound(EngineContext& context, Session& record, ProfileKind ofKind)
        : engine(context), checked(record), kind(ofKind) {}
    ~CheckRound() = default;

    /// Judges only while the check is on and the session has not failed for good.
    void check(CheckKind which, const std::function<Verdict()>& judge);
    /// True, with a record of it, for a session that waits for its next start: there is nothing more to check.
    bool waitsForRetry();
    bool hasStartedRecovery() const { return recoveryStarted; }

    /// Gives the action for the record.
    virtual std::string recover(std::optional<RecoveryAction> forcing) = 0;
    virtual void conflict(CheckKind which, const std::string& reason) = 0;

    EngineContext& engine;

private:
    Session& checked;
    ProfileKind kind;
    bool recoveryStarted = false;
};

} // namespace nimbrel
