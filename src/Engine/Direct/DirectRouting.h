#pragma once

#include "Engine/Direct/DirectRecords.h"
#include "Engine/EngineContext.h"
#include "Engine/Refresh.h"

namespace nimbrel {

class DirectAnswerIntake;
struct PendingDirectAnswer;
struct ExitSession;

/// The addresses of the direct list's domains, from our own lookups and from the answers that the forwarder relays.
class DirectRouting {
public:
    /// Subscribes to the forwarder's direct answers.
    explicit DirectRouting(EngineContext& context);
    ~DirectRouting();

    std::vector<IPv4Address> directAddresses() const;
    std::vector<DomainStatus> directStatuses() const;
    const DirectRecords& records() const { return known; }
    /// An unforced pass has changed the addresses. Cleared by the check that reports it.
    bool directLookupChanged = false;

    /// Looks up the names that are due, or all of them, off the queue. A request during a pass runs after it.
    void refreshDirectDomains(Refresh refresh);
    /// Drops the records of the domains that have left the direct list.
    void dropUnlistedRecords();
    /// Drops every record, and the results of a lookup pass that is under way.
    void clearRecords();

    /// Has the forwarder send direct names to the physical network exactly while their answers can be routed.
    void syncDirectZones();
    void clearDirectZones();
    /// Takes no more answers, and deletes the routes of those not yet taken over. For the teardown.
    void discardPendingAnswers();

private:
    void finishPass(const std::vector<NamedLookup>& results, Refresh refresh);

    std::shared_ptr<ExitSession> relayingExit() const;
    void drainDirectAnswers();
    /// False for an answer that does not belong to the direct list.
    bool takeOver(const PendingDirectAnswer& pending, UUID exitID);
    void removeUnadoptedRoutes(const std::vector<PendingDirectAnswer>& answers);

    EngineContext& engine;
    DirectRecords known;
    std::shared_ptr<DirectAnswerIntake> intake;

    bool passInFlight = false;
    /// A request that came during the pass.
    std::optional<Refresh> nextPass;
    /// The records were cleared during the pass.
    bool passIsStale = false;
};

} // namespace nimbrel
