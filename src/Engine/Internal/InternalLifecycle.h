#pragma once

#include "Engine/EngineContext.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

struct InternalSession;

/// Starts, stops and pauses the corporate sessions.
class InternalLifecycle {
public:
    explicit InternalLifecycle(EngineContext&) {}

    void startInternal(InternalSession&) {}
    /// The record stays in the table.
    void stopInternal(InternalSession&) {}
    void hardRestart(InternalSession&) {}

    HelperResponse setPause(UUID, const std::optional<GatewayPause>&) { return Response::Ok{}; }
    void enterPause(InternalSession&, const GatewayPause&) {}
    void forgetPause(UUID) {}
    bool pauseStillHolds(const GatewayPause&) const { return true; }

    /// For a gateway that accepts the login but passes no traffic.
    std::string silenceNote(const InternalSession&) const { return {}; }
};

} // namespace nimbrel
