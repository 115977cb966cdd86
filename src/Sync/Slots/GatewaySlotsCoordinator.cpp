// What each snapshot calls for. The talk with the slot service is in GatewaySlotsWork.cpp.

#include "Sync/Slots/GatewaySlotsCoordinator.h"

#include "Base/Collections.h"

namespace nimbrel {
namespace {

// Something that has never happened is due at once. With an interval of 60 and a last time of 100,
// it is due from 160 on, the boundary included.
bool isDue(std::optional<Date> last, Seconds interval, Date now) {
    return !last || now - *last >= interval;
}

bool anExitRuns(const EngineSnapshot& snapshot, const NimbrelConfiguration& configuration) {
    return std::ranges::any_of(configuration.exits, [&](const ExitProfile& exit) {
        const auto* session = snapshot.session(exit.id);
        return session && session->enabled;
    });
}

bool canFollowAKick(ConnectionStatus status) {
    return status == ConnectionStatus::connecting || status == ConnectionStatus::reconnecting ||
           status == ConnectionStatus::paused;
}

} // namespace

GatewaySlotsCoordinator::GatewaySlotsCoordinator(std::shared_ptr<GatewaySlotsTransport> service,
                                                 std::shared_ptr<GatewaySlotTicketStoring> ticketStore, bool holdsSlots,
                                                 std::function<std::string()> name, const Clock& time,
                                                 SerialQueue& mainQueue)
    : holdsInClient(holdsSlots),
      transport(std::move(service)),
      store(std::move(ticketStore)),
      deviceName(std::move(name)),
      clock(time),
      queue(mainQueue),
      tickets(store->load()),
      tasks(std::in_place, queue) {}

void GatewaySlotsCoordinator::setClient(GatewaySlotsClient* next) {
    if (!std::exchange(client, next)) return;
    tasks.emplace(queue);
    // Work that was ended does not get to the erase in whileBusy, so its marks would make run
    // refuse those profiles from then on.
    busy.clear();
}

std::optional<GatewaySlotTicket> GatewaySlotsCoordinator::ticket(UUID id) const {
    const auto* held = valueAt(tickets, id);
    return held ? std::optional(*held) : std::nullopt;
}

// An equal ticket costs no write and no call. The map and the store are updated before onTicket,
// so a listener that asks for the ticket sees the new one.
void GatewaySlotsCoordinator::setTicket(UUID id, const std::optional<GatewaySlotTicket>& next) {
    if (next == ticket(id)) return;
    tickets.erase(id);
    if (next) tickets.emplace(id, *next);
    store->save(tickets);
    if (onTicket) onTicket(id, next);
}

void GatewaySlotsCoordinator::observe(const EngineSnapshot& snapshot, const NimbrelConfiguration& configuration) {
    Date now = clock.now();
    std::set<UUID> shared;
    for (const InternalProfile& profile : configuration.profiles) {
        if (profile.singleDevice) shared.insert(profile.id);
    }
    for (const auto& [id, held] : tickets) {
        // This also covers profiles gone from the configuration, and happens even when
        // holdsInClient is false.
        if (!shared.contains(id)) run(id, release(id));
    }
    takeovers.endAllBut(shared);
    // A claim made at 100 protects its slot until 160; from then on tend may release it if the
    // session is still off.
    std::erase_if(awaitingSwitchOn, [&](const auto& entry) { return now - entry.second >= switchOnGrace; });

    for (UUID id : shared) {
        const auto* session = snapshot.session(id);
        if (!session) continue;
        takeovers.track(*session, now);
        // Coming after track, this also drops a takeover that track has just begun.
        if (configuration.profile(id)->viaExit && !anExitRuns(snapshot, configuration)) takeovers.end(id);
        if (session->enabled) awaitingSwitchOn.erase(id);
        // tend marks a kick as handled or a beat as sent before it calls run. For a busy profile
        // run would drop the work while the mark stayed, so tend must not be called.
        if (holdsInClient && !busy.contains(id)) tend(*session, now);
    }
}

void GatewaySlotsCoordinator::tend(const SessionSnapshot& session, Date now) {
    UUID id = session.id;
    if (!session.enabled) {
        if (tickets.contains(id) && !awaitingSwitchOn.contains(id)) run(id, release(id));
        return;
    }
    bool paused = session.status == ConnectionStatus::paused;
    Watch& watch = watches[id];
    // The time of a kick identifies it, so later snapshots that still carry the same one do not
    // start afterKick again.
    if (session.kickedAt && session.kickedAt != watch.handledKick && canFollowAKick(session.status)) {
        watch.handledKick = session.kickedAt;
        run(id, afterKick(id, paused));
    } else if (paused && session.pause && !session.pause->manual) {
        tendPaused(id, *session.pause, now);
    } else if (session.status == ConnectionStatus::connected) {
        tendConnected(id, now);
    }
}

void GatewaySlotsCoordinator::tendPaused(UUID id, const GatewayPause& pause, Date now) {
    Watch& watch = watches[id];
    if (pause.until && now >= *pause.until) {
        run(id, resume(id));
    } else if (!watch.nextCheck || now >= *watch.nextCheck) {
        watch.nextCheck = now + pollInterval;
        run(id, pollPaused(id, pause));
    }
}

void GatewaySlotsCoordinator::tendConnected(UUID id, Date now) {
    Watch& watch = watches[id];
    if (!tickets.contains(id)) {
        if (isDue(watch.adoptFailedAt, adoptRetryInterval, now)) run(id, adopt(id));
    } else if (isDue(watch.lastBeat, beatInterval, now)) {
        // Set before the answer is known, so a failed beat also waits a full interval instead of
        // being repeated at the next snapshot.
        watch.lastBeat = now;
        run(id, beat(id));
    }
}

void GatewaySlotsCoordinator::run(UUID id, Task<> work) {
    if (busy.insert(id).second) tasks->spawn(whileBusy(id, std::move(work)));
}

// The mark goes only after a normal finish, so the work must not throw: a mark left behind would
// block the profile.
Task<> GatewaySlotsCoordinator::whileBusy(UUID id, Task<> work) {
    co_await work;
    busy.erase(id);
}

} // namespace nimbrel
