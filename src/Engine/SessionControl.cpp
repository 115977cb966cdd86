/*
 * Carries the steps that internal sessions and the exit share: stopping a program, counting and
 * scheduling attempts, and looking up the server. All of it works on the one Session record that
 * the object refers to. A halt raises the generation, which outdates callbacks made by
 * whileCurrent; a hard restart then sets pendingHardRestart, and whenProgramEnds starts the
 * session again once the old program is gone. Callbacks of a program pass through onQueue, so the
 * record is changed on the engine's queue.
 */
#include "Engine/SessionControl.h"

#include "Engine/EngineTexts.h"
#include "Engine/NameLookups.h"
#include "Engine/NetworkView.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/TrackedPrograms.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/Backoff.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

/// Even a query that is bound to the physical interface does not get past the exit's two halves on Linux. An exit
/// that is down could then never look up its own server, so the DNS servers get host routes for that moment.
std::vector<RouteSpec> openWayToPhysicalDNS(const EngineContext& engine) {
    const auto& physical = engine.network.physical;
    // Without an active exit no halves are in the way, and without a physical router there is no
    // gateway to route through.
    if (!engine.sessions.activeExit() || !physical || !physical->router) return {};
    std::vector<IPv4Address> servers = engine.network.physicalDNS();
    // The minimum keeps resize from growing a short list with default addresses.
    servers.resize(std::min(servers.size(), NameLookups::serversTried));
    std::vector<RouteSpec> added;
    for (IPv4Address server : servers) {
        RouteSpec route{IPv4Network::host(server), RouteSpec::Gateway{*physical->router}};
        // A server on the link needs no gateway. Only routes that were really added are returned,
        // so the cleanup does not remove one that could not be added here.
        if (!physical->isOnLink(server) && engine.environment.routes->add(route).succeeded()) added.push_back(route);
    }
    return added;
}

} // namespace

void SessionControl::log(const std::string& text) const {
    engine.logs.connection(session.id, text);
}

void SessionControl::abandonStart() const {
    // A program started at generation 4 now reports to a session at 5: whenProgramEnds no longer
    // treats its end as a failure.
    ++session.generation;
    session.cancelRetry();
    session.phase = SessionPhase::idle;
    session.pendingHardRestart = false;
    session.routesActive = false;
    session.startedAt.reset();
}

// Has to follow abandonStart, which clears pendingHardRestart. The new start comes from
// whenProgramEnds, so there must be a program whose end is still to be reported.
void SessionControl::restartOnceProgramEnds() const {
    showUnderWay();
    session.phase = SessionPhase::starting;
    session.pendingHardRestart = true;
    endProgram();
    engine.snapshots.publish();
}

void SessionControl::endProgram() const {
    if (!session.programRuns()) return;
    session.process->terminate();
    killProgramIfItLingers();
}

void SessionControl::killProgramIfItLingers() const {
    // The timer holds the program and not the session, so after the grace time it hits the old
    // program even if the session has a new one by then.
    engine.scheduler.after(graceToEnd, [program = session.process] { program->forceKill(); });
}

void SessionControl::dismissProgram() const {
    endProgram();
    session.process.reset();
}

void SessionControl::showUnderWay() const {
    if (session.status == ConnectionStatus::connected) session.status = ConnectionStatus::reconnecting;
    if (!isActive(session.status)) session.status = ConnectionStatus::connecting;
}

void SessionControl::markConnected(const std::string& interface) const {
    session.phase = SessionPhase::running;
    session.status = ConnectionStatus::connected;
    // Remembers how many attempts it took, for example 3, and starts the count at 0 again;
    // retryAfterFailure needs the old number if the connection drops soon.
    session.attemptsToConnect = std::exchange(session.attempts, 0);
    session.detail.reset();
    session.uptime.markConnected(engine.scheduler.now());
    log(tr("Vodevov: подключено через %@", interface));
}

// Schedules no retry, since trying again without the secret would not help. updateSecrets starts
// the session when the secret arrives.
void SessionControl::waitForSecret(const std::string& detail, const PlatformTexts::Record& record) const {
    session.phase = SessionPhase::waitingSecrets;
    session.detail = detail;
    engine.watchdogLog.record(session.id, LogVerdict::failed, tr("Запуск"), record.result, record.action);
}

void SessionControl::scheduleAttempt(Job retry, Seconds minimumDelay) const {
    // The back-off is chosen by the count before it grows: the first attempt waits delay(0) and
    // leaves attempts at 1. A longer minimumDelay wins over the back-off.
    Seconds delay = std::max(minimumDelay, Backoff::delay(session.attempts++));
    session.retryAt = engine.scheduler.now() + delay;
    session.retryWork = engine.scheduler.schedule(delay, std::move(retry));
}

void SessionControl::retryAfterFailure(const std::string& reason, Job retry, Seconds minimumDelay) const {
    // A connection that did not last is one more failure in the row: a server that drops every login is not hammered.
    auto since = session.uptime.connectedSince;
    if (since && engine.scheduler.now() - *since < Backoff::stableAfter) {
        // If it took 3 attempts to connect and the connection dropped before stableAfter, attempts
        // goes from 0 back to 3, so the next wait is delay(3) and not delay(0).
        session.attempts = std::max(session.attempts, session.attemptsToConnect);
    }
    showUnderWay();
    // Only after connectedSince has been read above, as the test for a short connection depends on
    // it.
    session.uptime.reset();
    session.phase = SessionPhase::waitingRetry;
    session.detail = engine.logs.redact(reason);
    scheduleAttempt(std::move(retry), minimumDelay);
    // Logged after scheduling, because the text uses the new count and retryAt.
    log(tr("Vodevov: попытка %@ через %@: %@", session.attempts, timeToRetry(), reason));
}

std::optional<std::string> SessionControl::recoveryUnderWay() const {
    if (session.retryAt) return tr("уже запланировано: попытка %@ через %@", session.attempts, timeToRetry());
    if (session.pendingHardRestart) return tr("уже идёт жёсткий перезапуск");
    return std::nullopt;
}

std::string SessionControl::repairRoutes(const PurposeTest& verify) const {
    // Counted first, so that the returned text names this attempt.
    ++session.attempts;
    engine.routes.reconcile(nullptr, verify);
    engine.resolvers.applyResolvers();
    return engine.environment.splitDNS->texts().routesOnlyActionText(session.attempts);
}

std::string SessionControl::restartWithoutProgramText() const {
    return tr("процесса нет: жёсткий перезапуск через %@, попытка %@", timeToRetry(), session.attempts);
}

std::string SessionControl::timeToRetry() const {
    Date now = engine.scheduler.now();
    // Gives zero both when no retry is scheduled and when its time has already passed.
    return secondsText(std::max(0.0, session.retryAt.value_or(now) - now));
}

tl::expected<IPv4Address, std::string> SessionControl::resolveServer(const std::string& host) const {
    if (!engine.network.physical) return tl::unexpected(tr("нет физической сети (Wi-Fi или Ethernet)"));
    // A literal address needs no lookup, so neither the routes nor the DNS servers are touched for
    // it.
    if (auto address = IPv4Address::parse(Text::trimBlanks(host))) return *address;

    // A lookup can take seconds, and the session's traffic is to be refused meanwhile.
    engine.routes.reconcile();
    // The capture opens the routes as the guard is made, before the lookup, and they are removed
    // on return whether it succeeded or not.
    ScopeExit close([this, opened = openWayToPhysicalDNS(engine)] {
        for (const RouteSpec& route : opened) engine.environment.routes->remove(route);
    });
    return engine.network.resolveViaPhysical(host);
}

LineHandler SessionControl::onQueue(LineHandler handler) const {
    return [handler = std::move(handler), inbox = engine.scheduler.mailbox()](std::string line) {
        // The handler is copied into each post, since one program gives many lines.
        inbox.post([handler, line = std::move(line)] { handler(line); });
    };
}

// Untracking waits until the handler has dealt with the end of the program. The list of programs
// is held by reference and has to outlive the posted job.
ExitHandler SessionControl::onQueue(ExitHandler handler) const {
    return [handler = std::move(handler), inbox = engine.scheduler.mailbox(), &programs = engine.programs](int status) {
        inbox.post([handler, status, &programs] {
            handler(status);
            programs.untrackFinished();
        });
    };
}

} // namespace nimbrel
