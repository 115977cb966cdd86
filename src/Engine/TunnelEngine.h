#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Base/LockedBox.h"
#include "Base/Queue.h"
#include "IPC/HelperRequest.h"
#include "IPC/HelperResponse.h"
#include "IPC/RequestAsker.h"
#include "Platform/RouteLosses.h"

namespace nimbrel {

struct EngineContext;

/// What a clean-up found and did.
struct LeftoverCleanUp {
    /// Whether the run before had left anything.
    bool foundLeftovers = false;
    /// False while some change could not be undone.
    bool everythingUndone = true;
    /// What is still to be undone, one text each.
    std::vector<std::string> left;
};

/// How a start found the machine.
struct StartOutcome {
    /// The run before had ended without undoing its protection, and this one holds it until the sessions are back.
    bool heldLastRunsProtection = false;
};

/// What a stop left.
struct StopOutcome {
    /// False while some change could not be undone.
    bool everythingUndone = true;
    /// What is still to be undone, one text each.
    std::vector<std::string> left;
};

struct EngineEnvironment;
class LogCenter;

/// The helper's one engine. Every operation may be called from any thread and only queues its work; replies and
/// completions are called on the queue.
class TunnelEngine {
public:
    /// Reads nothing and starts nothing. The logs and the queue outlive the engine.
    TunnelEngine(EngineEnvironment environment, LogCenter& logs, std::string version, SerialQueue& queue);
    /// On the queue, or once the queue has stopped. Undoes nothing: that is `shutdown`.
    ~TunnelEngine();

    /// Undoes what an earlier run left and brings back the sessions that were on. Call it before accepting requests.
    void start(std::function<void(StartOutcome)> completion = {});
    /// Only the undoing.
    void recoverLeftoversOnly(std::function<void(LeftoverCleanUp)> completion);
    /// Stops every session and undoes every change; what was on comes back with the next start.
    void shutdown(std::function<void(StopOutcome)> completion);
    void shutdown(Job completion);
    /// Ends the tunnel programs and leaves every other change in place, and the ledger that describes them, for the
    /// helper that follows to hold until its sessions are back: a self-update's restart.
    void handOver(Job completion);

    /// "hello" and "snapshot" are answered before this returns, however busy the queue is. Every other request waits
    /// in the clients' lane, and is refused with the service's busy text when that is full.
    void perform(HelperRequest request, HelperReply reply);
    /// The same for a client that may leave: its request is dropped unanswered when `stillAsked` says so before it
    /// runs. False, with the reply never called, when too many requests of the asking user wait already.
    [[nodiscard]] bool submit(HelperRequest request, HelperReply reply, RequestAsker asker);

    void networkChanged();
    /// Another program deleted or replaced a route, or took a tunnel's link down.
    void routesLost(RouteLosses losses);
    void wake();
    void runChecksNow(Job completion = {});

    /// Takes effect before it returns.
    void restoreSavedLanguage();
    /// The one last published.
    EngineSnapshot snapshot() const;
    const std::string& version() const;

    /// The engine's insides, to be touched on its queue only.
    EngineContext& context();

private:
    struct Owners;
    std::unique_ptr<Owners> owners;
    /// What was lost since the repair that is on the queue already was queued; it takes all of it.
    LockedBox<std::optional<RouteLosses>> lostRoutes;
};

} // namespace nimbrel
