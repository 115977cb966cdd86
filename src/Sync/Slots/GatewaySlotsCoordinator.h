#pragma once

#include <tl/expected.hpp>

#include "Base/Clock.h"
#include "Models/NimbrelConfiguration.h"
#include "Sync/Slots/GatewaySlotTicket.h"
#include "Sync/Slots/GatewaySlotsTransport.h"
#include "Sync/Slots/GatewayTakeovers.h"

namespace nimbrel {

/// What the coordinator needs of the application's client model.
class GatewaySlotsClient {
public:
    virtual ~GatewaySlotsClient() = default;

    /// Hands the pause to the engine; no pause lifts the present one. Does not throw.
    virtual Task<> applyGatewayPause(UUID id, std::optional<GatewayPause> pause) = 0;
    virtual void postWarning(const std::string& text) = 0;
};

/// Lets the user's devices take turns at gateways that admit one device at a time. It has no timers: the engine's
/// snapshots drive it. Used on the application's main queue only; none of its operations throws.
class GatewaySlotsCoordinator {
public:
    static constexpr Seconds beatInterval = GatewaySlotTiming::beat;
    static constexpr Seconds pollInterval = GatewaySlotTiming::poll;
    static constexpr Seconds adoptRetryInterval = 300;
    /// How long a claimed slot is kept for a session that is still switched off.
    static constexpr Seconds switchOnGrace = 60;

    GatewaySlotsCoordinator(std::shared_ptr<GatewaySlotsTransport> service,
                            std::shared_ptr<GatewaySlotTicketStoring> ticketStore, bool holdsSlots,
                            std::function<std::string()> name, const Clock& time, SerialQueue& mainQueue);

    /// Not owned: a client that goes away first sets null. That ends the slot work under way, which may be waiting
    /// inside the client. Without a client, pauses and warnings are skipped.
    void setClient(GatewaySlotsClient* next);

    /// Starts whatever slot work the snapshot calls for, and does not wait for it.
    void observe(const EngineSnapshot& snapshot, const NimbrelConfiguration& configuration);
    /// The snapshot as the user is to see it.
    EngineSnapshot present(EngineSnapshot snapshot) const { return takeovers.present(std::move(snapshot)); }

    /// Nothing also when the service does not answer.
    Task<std::optional<GatewaySlotState::Holder>> otherHolder(UUID id);
    /// Before a switch-on. A failure becomes a warning, and the gateway is connected all the same.
    Task<> claim(UUID id, std::optional<GatewayPauseChoice> pausing);
    Task<> release(UUID id);

    std::optional<GatewaySlotTicket> ticket(UUID id) const;
    const GatewaySlotTickets& allTickets() const { return tickets; }

    /// Whether this coordinator keeps its slots alive and reacts to kicks, pauses and switch-offs itself.
    const bool holdsInClient;
    /// Told of every change of a profile's ticket.
    std::function<void(UUID, const std::optional<GatewaySlotTicket>&)> onTicket;

private:
    struct Watch {
        std::optional<Date> lastBeat;
        std::optional<Date> handledKick;
        std::optional<Date> nextCheck;
        std::optional<Date> adoptFailedAt;
    };
    enum class HoldFailure { ticketForgotten, other };

    void tend(const SessionSnapshot& session, Date now);
    void tendPaused(UUID id, const GatewayPause& pause, Date now);
    void tendConnected(UUID id, Date now);
    /// At most one piece of work runs for a profile; another is dropped, and a later snapshot asks for it again.
    void run(UUID id, Task<> work);
    Task<> whileBusy(UUID id, Task<> work);

    Task<> beat(UUID id);
    Task<> adopt(UUID id);
    Task<> reclaim(UUID id);
    Task<> resume(UUID id);
    Task<> afterKick(UUID id, bool paused);
    Task<> pollPaused(UUID id, GatewayPause current);
    Task<> applyPause(UUID id, std::optional<GatewayPause> pause);

    Task<> requestTicket(UUID id, std::optional<GatewayPauseChoice> pausing);
    Task<tl::expected<GatewaySlotState, HoldFailure>> hold(UUID id, std::string token, GatewaySlotOp op);
    Task<std::optional<GatewaySlotState>> listedState(UUID id);
    Task<std::optional<GatewaySlotState>> state(UUID id);
    void setTicket(UUID id, const std::optional<GatewaySlotTicket>& next);

    std::shared_ptr<GatewaySlotsTransport> transport;
    std::shared_ptr<GatewaySlotTicketStoring> store;
    std::function<std::string()> deviceName;
    const Clock& clock;
    SerialQueue& queue;
    GatewaySlotsClient* client = nullptr;

    GatewaySlotTickets tickets;
    std::map<UUID, Watch> watches;
    std::set<UUID> busy;
    /// When the slot was claimed for a session that has not been seen switched on since.
    std::map<UUID, Date> awaitingSwitchOn;
    /// The name of the holder about which the user was last asked.
    std::map<UUID, std::string> askedHolders;
    GatewayTakeovers takeovers;
    std::optional<TaskScope> tasks;
};

} // namespace nimbrel
