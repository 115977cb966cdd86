#pragma once

#include <tl/expected.hpp>

#include "Base/Queue.h"
#include "Engine/EngineContext.h"
#include "Engine/Routing/RoutePurpose.h"
#include "Engine/Session.h"
#include "Models/PlatformTexts.h"
#include "Net/IPv4Address.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel {

/// Wraps a step that comes later, so that it does nothing once the session is gone or has been halted or restarted.
/// The step receives the session before its other arguments.
template <class Record, class Step>
auto whileCurrent(Record& session, Step step) {
    return [weak = session.weak_from_this(), generation = session.generation, step](auto... values) {
        auto held = weak.lock();
        if (held && held->generation == generation) step(*held, std::move(values)...);
    };
}

/// What internal sessions and the exit do alike.
class SessionControl {
public:
    /// How long a program that was asked to end gets before it is killed.
    static constexpr Seconds graceToEnd = 5;

    SessionControl(const EngineContext& context, Session& record) : engine(context), session(record) {}

    void log(const std::string& text) const;

    /// Outdates the callbacks of the current start and wants no more routes into its tunnel. The program is left
    /// running, so that the caller can put the reject routes in first.
    void abandonStart() const;
    /// The second half of a hard restart, once the start is abandoned and the reject routes are in.
    void restartOnceProgramEnds() const;
    void killProgramIfItLingers() const;
    /// Ends the program and lets go of it.
    void dismissProgram() const;

    /// Shows that a connection is being made, or made again.
    void showUnderWay() const;
    void markConnected(const std::string& interface) const;
    void waitForSecret(const std::string& detail, const PlatformTexts::Record& record) const;

    /// Counts an attempt and runs `retry` after its back-off, at the earliest after `minimumDelay`.
    void scheduleAttempt(Job retry, Seconds minimumDelay = 0) const;
    /// Waits for the next start after one that has failed or ended.
    void retryAfterFailure(const std::string& reason, Job retry, Seconds minimumDelay = 0) const;

    // The texts with which a recovery tells what it did.
    /// Nothing unless a retry or a hard restart is on its way already.
    std::optional<std::string> recoveryUnderWay() const;
    std::string repairRoutes(const PurposeTest& verify) const;
    std::string restartWithoutProgramText() const;
    std::string timeToRetry() const;

    /// The address of the session's server, looked up outside every tunnel, or why there is none. Blocks.
    [[nodiscard]] tl::expected<IPv4Address, std::string> resolveServer(const std::string& host) const;

    /// The callbacks of a program, brought onto the engine's queue.
    LineHandler onQueue(LineHandler handler) const;
    ExitHandler onQueue(ExitHandler handler) const;

private:
    /// Asks the program to end, and kills it if it does not.
    void endProgram() const;

    const EngineContext& engine;
    Session& session;
};

/// What to do when a session's program has ended: `ended` if nobody asked it to, `restart` if a hard restart waits.
template <class Record, class Ended, class Restart>
ExitHandler whenProgramEnds(Record& session, Ended ended, Restart restart) {
    return [weak = session.weak_from_this(), generation = session.generation, ended, restart](int status) {
        auto held = weak.lock();
        if (!held) return;
        if (held->generation == generation) {
            ended(*held, status);
        } else if (held->pendingHardRestart && !held->programRuns()) {
            restart(*held);
        }
    };
}

} // namespace nimbrel
