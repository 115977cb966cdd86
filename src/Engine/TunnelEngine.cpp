#include "Engine/TunnelEngine.h"

#include "Base/Match.h"
#include "Base/ThreadPriority.h"
#include "Engine/ClientLane.h"
#include "Engine/ConfigurationRequests.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/LedgerFile.h"
#include "Engine/Lifetime.h"
#include "Engine/NetworkView.h"
#include "Engine/ProxyBypassUpkeep.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SecretsUpdate.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/Switchboard.h"
#include "Engine/TrackedPrograms.h"
#include "Engine/Watchdog/Watchdog.h"
#include "Engine/WatchdogLog.h"
#include "IPC/DaemonFraming.h"
#include "IPC/HelperConstants.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {

struct TunnelEngine::Owners {
    Owners(EngineEnvironment machine, LogCenter& logs, std::string version, SerialQueue& queue)
        : environment(std::move(machine)),
          scheduler(*environment.clock, queue, *environment.background),
          engine{
              .environment = environment,
              .logs = logs,
              .scheduler = scheduler,
              .state = state,
              .sessions = sessions,
              .network = network,
              .ledger = ledger,
              .routes = routes,
              .resolvers = resolvers,
              .proxyBypass = proxyBypass,
              .programs = programs,
              .watchdogLog = watchdogLog,
              .snapshots = snapshots,
              .lifetime = lifetime,
              .switchboard = switchboard,
              .internals = internals,
              .exit = exit,
              .exitSystem = exitSystem,
              .direct = direct,
              .watchdog = watchdog,
          },
          snapshots(engine, std::move(version)) {}

    const EngineEnvironment environment;
    Scheduler scheduler;
    EngineContext engine;

    StoredState state{environment, engine.logs};
    SessionTable sessions{state};
    NetworkView network{engine};
    LedgerFile ledger{engine};
    RouteUpkeep routes{engine};
    ResolverUpkeep resolvers{engine};
    ProxyBypassUpkeep proxyBypass{engine};
    TrackedPrograms programs{engine};
    WatchdogLog watchdogLog{engine};
    SnapshotPublisher snapshots;
    Lifetime lifetime{engine};
    Switchboard switchboard{engine};
    InternalLifecycle internals{engine};
    ExitLifecycle exit{engine};
    ExitSystem exitSystem{engine};
    DirectRouting direct{engine};
    Watchdog watchdog{engine};
    /// Whether the language file is yet to be written: greetings that switch the language back and forth are many
    /// writes of one file, and one write of the last language does.
    std::atomic<bool> languageUnsaved = false;
    ClientLane clients{scheduler.mailbox(), waitingQuota, *environment.clock};

    /// In the whole helper. A client's request takes from a few milliseconds to a few seconds. A user's share is
    /// what one connection may have in flight.
    static constexpr ClientLane::Quota waitingQuota{.total = 64, .keptForRoot = 16, .perUser = 16};

    /// On the thread that asks, which works out here what depends on nothing but the request: judging the largest
    /// configuration takes most of a second, and a death, a repair or the end must not wait for it on the queue.
    ClientLane::Work work(HelperRequest request, uid_t user);

private:
    using Step = std::function<HelperResponse(EngineContext&)>;
    static Step checked(HelperRequest& request);
    static HelperResponse handle(EngineContext& engine, HelperRequest request);
};

namespace {

void post(EngineContext& engine, Job job) {
    engine.scheduler.mailbox().post(std::move(job));
}

} // namespace

ClientLane::Work TunnelEngine::Owners::work(HelperRequest request, uid_t user) {
    if (const auto* probe = std::get_if<Request::Probe>(&request)) {
        // Its lookups go on elsewhere, and the queue serves others meanwhile.
        return [this, id = probe->id, user](ClientLane::Answer answer) {
            lifetime.bootstrap();
            watchdog.probe(id, user, std::move(answer));
        };
    }
    Step step = checked(request);
    if (!step) {
        step = [request = std::move(request)](EngineContext& context) mutable {
            return handle(context, std::move(request));
        };
    }
    return [this, step = std::move(step)](const ClientLane::Answer& answer) {
        // A request that overtook the start would write its change over a state never loaded.
        lifetime.bootstrap();
        answer(step(engine));
    };
}

TunnelEngine::Owners::Step TunnelEngine::Owners::checked(HelperRequest& request) {
    using namespace Request;
    if (auto* sent = std::get_if<ApplyConfiguration>(&request)) {
        return [checked = checkApplied(std::move(sent->configuration))](EngineContext& engine) mutable {
            return applyConfiguration(engine, std::move(checked));
        };
    }
    if (auto* sent = std::get_if<StageRemote>(&request)) {
        return [checked = checkStaged(std::move(sent->configuration), sent->secrets),
                secrets = std::move(sent->secrets)](EngineContext& engine) mutable {
            return stageRemote(engine, std::move(checked), std::move(secrets));
        };
    }
    if (auto* sent = std::get_if<ReplaceAll>(&request)) {
        return [checked = checkReplacement(std::move(sent->configuration), sent->secrets),
                secrets = std::move(sent->secrets)](EngineContext& engine) mutable {
            return replaceAll(engine, std::move(checked), std::move(secrets));
        };
    }
    return {};
}

HelperResponse TunnelEngine::Owners::handle(EngineContext& engine, HelperRequest request) {
    using namespace Request;
    return match(
        request,
        // `work` judges these before they reach the queue; judged here, they would hold it up as long.
        [&](ApplyConfiguration& sent) {
            return applyConfiguration(engine, checkApplied(std::move(sent.configuration)));
        },
        [&](StageRemote& sent) {
            return stageRemote(engine, checkStaged(std::move(sent.configuration), sent.secrets),
                               std::move(sent.secrets));
        },
        [&](ReplaceAll& sent) {
            return replaceAll(engine, checkReplacement(std::move(sent.configuration), sent.secrets),
                              std::move(sent.secrets));
        },
        [&](UpdateSecrets& sent) { return updateSecrets(engine, sent.changes); },
        [&](SetEnabled& sent) { return engine.switchboard.setEnabled(sent.id, sent.enabled); },
        [&](DisableAll&) { return engine.switchboard.disableAll(); },
        [&](Pause& sent) { return engine.internals.setPause(sent.id, sent.pause); },
        // `work` sends it on its way; it never reaches the queue as a whole.
        [](Probe&) { return HelperResponse(Response::Failure{}); },
        [&](PrepareUninstall&) { return answer(engine.lifetime.teardown(/*forgetEnabled=*/true)); },
        [&](ClearLogs& sent) {
            engine.logs.clear(sent.id);
            return HelperResponse(Response::Ok{});
        },
        // These two never reach the queue.
        [](Hello&) { return HelperResponse(Response::Ok{}); },
        [](Snapshot&) { return HelperResponse(Response::Ok{}); });
}

namespace {

void adoptLanguage(EngineContext& engine, std::atomic<bool>& unsaved, const std::optional<std::string>& code) {
    auto language = fromRawValue<AppLanguage>(code.value_or(""));
    if (!language || *language == L10n::current()) return;
    L10n::setCurrent(*language);
    if (unsaved.exchange(true)) return;
    post(engine, [&environment = engine.environment, &unsaved] {
        unsaved = false;
        try {
            environment.files->write(environment.paths.languageFile(), rawValue(L10n::current()), 0644);
        } catch (const std::runtime_error&) {
            // After a restart the application's first greeting brings the language again.
        }
    });
}

} // namespace

TunnelEngine::TunnelEngine(EngineEnvironment environment, LogCenter& logs, std::string version, SerialQueue& queue)
    : owners(std::make_unique<Owners>(std::move(environment), logs, std::move(version), queue)) {}

TunnelEngine::~TunnelEngine() = default;

void TunnelEngine::start(std::function<void(StartOutcome)> completion) {
    restoreSavedLanguage();
    owners->environment.power->reportLostRoutes([this](RouteLosses losses) { routesLost(std::move(losses)); });
    post(context(), [this, done = std::move(completion)] {
        StartOutcome outcome = owners->lifetime.bootstrap();
        if (done) done(outcome);
    });
}

void TunnelEngine::recoverLeftoversOnly(std::function<void(LeftoverCleanUp)> completion) {
    post(context(), [this, done = std::move(completion)] { done(owners->lifetime.cleanUp()); });
}

void TunnelEngine::shutdown(std::function<void(StopOutcome)> completion, Job kernelPartUndone) {
    post(context(), [this, done = std::move(completion), undone = std::move(kernelPartUndone)] {
        done(owners->lifetime.shutdown(undone));
    });
}

void TunnelEngine::shutdown(Job completion) {
    shutdown([done = std::move(completion)](StopOutcome) { done(); });
}

void TunnelEngine::handOver(HandOver cause, Job completion) {
    post(context(), [this, cause, done = std::move(completion)] {
        owners->lifetime.handOver(cause);
        done();
    });
}

void TunnelEngine::perform(HelperRequest request, HelperReply reply) {
    auto refused = [reply] { reply(Response::Failure{DaemonFraming::busyText()}); };
    // Asked from within this process, which runs as root.
    if (!submit(std::move(request), std::move(reply), {0, {}})) refused();
}

bool TunnelEngine::submit(HelperRequest request, HelperReply reply, RequestAsker asker) {
    if (std::holds_alternative<Request::Snapshot>(request)) {
        // The snapshot, and the line of its answer that all connections share, are taken under locks.
        ThreadPriority::Ahead ahead;
        return reply(Response::Snapshot{snapshot()}), true;
    }
    if (const auto* hello = std::get_if<Request::Hello>(&request)) {
        ThreadPriority::Ahead ahead;
        adoptLanguage(context(), owners->languageUnsaved, hello->language);
        std::string digest = owners->snapshots.published()->configurationDigest;
        return reply(Response::Hello{{version(), HelperConstants::protocolVersion, digest}}), true;
    }
    return owners->clients.submit({owners->work(std::move(request), asker.user), std::move(reply),
                                   std::move(asker.stillAsked), asker.user, std::move(asker.refused)});
}

void TunnelEngine::networkChanged() {
    post(context(), [this] { owners->lifetime.networkChanged(); });
}

void TunnelEngine::routesLost(RouteLosses losses) {
    bool queued = lostRoutes.withLock([&](std::optional<RouteLosses>& pending) {
        bool alreadyQueued = pending.has_value();
        pending ? pending->merge(losses) : void(pending = std::move(losses));
        return alreadyQueued;
    });
    if (queued) return;
    post(context(), [this] {
        if (auto losses = lostRoutes.take()) owners->watchdog.repairLostRoutes(std::move(*losses));
    });
}

void TunnelEngine::wake() {
    post(context(), [this] { owners->lifetime.wake(); });
}

void TunnelEngine::runChecksNow(Job completion) {
    post(context(), [this, done = std::move(completion)] {
        owners->watchdog.tick();
        if (done) done();
    });
}

void TunnelEngine::restoreSavedLanguage() {
    const EngineEnvironment& environment = owners->environment;
    std::string saved = environment.files->read(environment.paths.languageFile()).value_or("");
    if (auto language = fromRawValue<AppLanguage>(Text::trimWhitespace(saved))) L10n::setCurrent(*language);
}

EngineSnapshot TunnelEngine::snapshot() const {
    return *owners->snapshots.published();
}

const std::string& TunnelEngine::version() const {
    return owners->snapshots.version;
}

EngineContext& TunnelEngine::context() {
    return owners->engine;
}

} // namespace nimbrel
