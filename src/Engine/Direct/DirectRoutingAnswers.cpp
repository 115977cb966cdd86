// The side of DirectRouting that faces the forwarder.

#include "Base/Collections.h"
#include "Engine/Direct/DirectAnswerIntake.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/LedgerFile.h"
#include "Engine/NetworkView.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Routing/RoutePlanner.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {

DirectRouting::DirectRouting(EngineContext& context) : engine(context) {
    auto scheduleDrain = [this, mailbox = engine.scheduler.mailbox()] {
        // Posted instead of run in the intake's callback, because the drain changes records and
        // routes, which belong to the engine's queue.
        mailbox.post([this] { drainDirectAnswers(); });
    };
    intake = std::make_shared<DirectAnswerIntake>(engine.environment.routes, scheduleDrain, engine.environment.fence);
    // The weak pointer keeps the handler from prolonging the intake's life; once the intake is
    // gone, an answer is ignored.
    engine.environment.dns->setOnDirectAnswer([weak = std::weak_ptr(intake)](const DNSDirectAnswer& answer) {
        if (auto alive = weak.lock()) alive->accept(answer);
    });
}

DirectRouting::~DirectRouting() {
    intake->close();
}

std::shared_ptr<ExitSession> DirectRouting::relayingExit() const {
    auto exit = engine.sessions.activeExit();
    return exit && exit->dnsMode == ExitDNSMode::relay ? exit : nullptr;
}

void DirectRouting::syncDirectZones() {
    auto exit = relayingExit();
    const auto& physical = engine.network.physical;
    const auto& zones = engine.state.directDomainNames();
    // Each of these is needed to route an answer. If one is missing, the zones are withdrawn and
    // not left as they were.
    if (!exit || !physical || !physical->router || zones.empty()) return clearDirectZones();
    auto servers = engine.network.physicalDNS();
    if (servers.empty()) return clearDirectZones();

    // In this order, so that the forwarder's first direct answer finds its way.
    intake->open({exit->id, *physical, engine.state.internalNetworks()});
    engine.environment.dns->setDirectZones(DNSDirectZones{zones, {std::move(servers), physical->interface}});
}

void DirectRouting::clearDirectZones() {
    // The reverse of the opening order: the forwarder is told first, while the intake is still
    // open to an answer on its way.
    engine.environment.dns->setDirectZones(std::nullopt);
    intake->close();
}

void DirectRouting::discardPendingAnswers() {
    clearDirectZones();
    removeUnadoptedRoutes(intake->takePending());
}

// An answer arrives with the routes already added for it. Recording the answers and then
// reconciling lets the reconciler adopt the routes it wants, so that removeUnadoptedRoutes deletes
// only the rest. Cleaning up before the reconcile would tear down routes that are about to be
// adopted. Without a relaying exit nothing is recorded, and the added routes that are not
// installed go.
void DirectRouting::drainDirectAnswers() {
    auto answers = intake->takePending();
    bool recorded = false;
    if (auto exit = relayingExit()) {
        // The operator does not short-circuit, so takeOver runs for every answer even after one
        // has been recorded.
        for (const PendingDirectAnswer& pending : answers) recorded |= takeOver(pending, exit->id);
    }
    if (recorded) {
        // Before the reconcile, so that the routes follow the records that remain.
        known.enforceSubdomainLimit();
        engine.routes.reconcile();
    }
    removeUnadoptedRoutes(answers);
    if (recorded) engine.snapshots.publish();
}

bool DirectRouting::takeOver(const PendingDirectAnswer& pending, UUID exitID) {
    const DNSDirectAnswer& answer = pending.answer;
    auto name = DomainName::parse(answer.name);
    // The list may have changed since the answer was accepted, so its zone is checked against the
    // list as it is now.
    if (!name || !answer.zone.covers(*name) || !contains(engine.state.directDomainNames(), answer.zone)) return false;

    Date now = engine.scheduler.now();
    DomainResolution& record = known.seen(*name, answer.zone, now);
    // Worked out before recordObserved adds the answer to the record. An address that already has
    // an entry is left out, so a repeated answer does not repeat the message while that entry
    // remains.
    auto newlyRefused = filtered(answer.addresses, [&](IPv4Address address) {
        bool isLocal = engine.network.physical && engine.network.physical->isOnLink(address);
        return !record.entries.contains(address) && !isLocal &&
               !RoutePlanner::acceptsDirectAnswer(address, engine.state.internalNetworks());
    });
    record.recordObserved(answer.addresses, answer.ttl, now);

    if (!newlyRefused.empty()) {
        engine.logs.connection(exitID, tr("Vodevov: прямо в интернет: %@ → %@ не через роутер: адрес не публичный или "
                                          "из сети внутреннего подключения",
                                          *name, Text::join(newlyRefused, ", ")));
    }
    if (!pending.added.empty()) {
        auto moved = mapped(pending.added, &RouteSpec::destination);
        engine.routes.resetMovedConnections(moved, {});
        engine.logs.connection(
            exitID, tr("Vodevov: прямо в интернет: %@ → %@ через роутер, мимо выхода", *name, Text::join(moved, ", ")));
    }
    return true;
}

/// Nobody else knows of such a route: it would stay for good, and bypass every later exit.
void DirectRouting::removeUnadoptedRoutes(const std::vector<PendingDirectAnswer>& answers) {
    RouteReconciler& reconciler = engine.routes.reconciler;
    std::vector<RouteSpec> stuck;
    for (const PendingDirectAnswer& pending : answers) {
        for (const RouteSpec& route : pending.added) {
            if (reconciler.installed().contains(route)) continue;
            // Only an outright failure counts as stuck; any other result means that there is
            // nothing left to track.
            if (engine.environment.routes->remove(route).kind == RouteOperationResult::Kind::failed)
                stuck.push_back(route);
        }
    }
    if (stuck.empty()) return;
    // The reconciler keeps the routes that could not be deleted, and the ledger is saved after
    // that so that it includes them.
    reconciler.retainUndeleted(stuck);
    engine.ledger.saveLedger();
}

} // namespace nimbrel
