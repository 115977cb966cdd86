#pragma once

#include "Engine/ExitSession.h"
#include "Engine/SessionControl.h"

namespace nimbrel {

/// One run of the WireGuard program, from its launch to the first handshake. All that it learns is kept in the
/// session's record, so an instance lives for one step only.
class ExitRun {
public:
    ExitRun(EngineContext& context, ExitSession& record) : engine(context), session(record), control(context, record) {}

    /// The endpoint is routed already. Throws when the program cannot be started.
    void launch();
    /// Configures the interface and the peer, sends the machine's traffic in, and waits for a handshake.
    void connect();

private:
    /// `waited` is the time since the wait began.
    using Poll = void (ExitRun::*)(Seconds waited);

    void pollAgain(Poll step, Seconds waited);
    void awaitInterface(Seconds waited);
    void awaitHandshake(Seconds waited);
    /// Marks the exit connected once the handshake that was looked at has come, and else looks again later.
    void followHandshake(Seconds waited);

    std::optional<WireGuardFailure> configureInterface();
    std::optional<WireGuardFailure> configurePeer();
    bool installRoutes();
    void provokeHandshake();

    EngineContext& engine;
    ExitSession& session;
    SessionControl control;
};

} // namespace nimbrel
