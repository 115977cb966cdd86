#pragma once

#include "Engine/EngineContext.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

struct ExitSession;
struct InternalSession;

/// A manual start is the user's: it begins the back-off and the uptime afresh. Any other is the helper's own.
enum class StartMode { manual, automatic };

/// Turns the user's wish for a profile to be on or off into a running or a stopped session.
class Switchboard {
public:
    explicit Switchboard(EngineContext& context) : engine(context) {}

    HelperResponse setEnabled(UUID id, bool on);
    HelperResponse disableAll();

    void startSession(UUID id, StartMode mode);
    /// Starts all that is turned on, refusing the traffic of each from the first start on.
    void startEnabledSessions();
    /// Leaves what is turned on as it is.
    void stopAllSessions();

    /// The session's record, made if need be, with the configuration's profile in it. Null for any other id.
    std::shared_ptr<InternalSession> prepareInternal(UUID id, StartMode mode);
    /// The same; another exit is stopped first.
    std::shared_ptr<ExitSession> prepareExit(UUID id, StartMode mode);

private:
    HelperResponse turnOn(UUID id);
    HelperResponse turnOff(UUID id);
    void endPause(UUID id);
    void start(InternalSession& session);
    void start(ExitSession& session);

    EngineContext& engine;
};

} // namespace nimbrel
