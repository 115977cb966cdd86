/*
 * Carries the user's commands to the helper and turns failures into notices or results. A
 * switch-on that needs a gateway slot goes from toggle, which looks for another holder, to
 * connectGateway, which claims the slot, and on to setEnabled, which sends the request. Each of
 * these steps registers a Click, and comparing its number with the shared counter after a wait
 * tells whether a newer click has taken over.
 */
#include "Client/ConnectionCommands.h"

#include "Base/Collections.h"
#include "Client/ClientContext.h"
#include "Localization/L10n.h"

namespace nimbrel {

/// Shows the switch as the user set it, for as long as it lives or until the next click.
class ConnectionCommands::Click {
public:
    // Relies on the order of the members: the wish is bound before its counter is raised. The
    // reference stays valid because a map does not move its entries when others are added.
    Click(ConnectionCommands& commands, UUID connection, bool on)
        : state(commands.client.state), id(connection), wish(commands.wishes[id]), number(++wish.clicks) {
        wish.on = on;
        state.markPending(id, on);
    }
    static Click turningOn(ConnectionCommands& commands, UUID connection) { return {commands, connection, true}; }
    // A copy would have the same number, and its destructor would clear the mark too early.
    Click(const Click&) = delete;
    ~Click() {
        // A superseded click leaves the mark to its successor. When toggle, connectGateway and
        // setEnabled hold clicks 1, 2 and 3, the third clears the mark and the outer two do
        // nothing.
        if (!isSuperseded()) state.markPending(id, std::nullopt);
    }

    bool isSuperseded() const { return wish.clicks != number; }

private:
    ClientState& state;
    UUID id;
    Wish& wish;
    std::uint64_t number;
};

Task<> ConnectionCommands::setEnabled(UUID id, bool on) {
    Click click(*this, id, on);
    // A switch-on whose secrets the helper lacks has to deliver them first. If another click comes
    // during that wait, this one sends nothing.
    if (on && *client.state.snapshot && contains((*client.state.snapshot)->missingSecrets, id)) {
        co_await client.courier.pushMissing({id}, /*force=*/true);
        if (click.isSuperseded()) co_return;
    }

    // A helper that is slow to answer is shown at work.
    constexpr Seconds patience = 0.3;
    WorkItem earlyRefresh =
        client.environment.mainQueue.schedule(patience, [this] { client.tasks.spawn(client.polling.refresh()); });

    Delivery delivery = co_await client.send(Request::SetEnabled{id, on});
    if (delivery.failed()) client.state.postError(delivery.text);
    if (delivery.unreachable()) client.state.postError(client.texts().helperNoAnswer(delivery.text));
    // Awaited while the click still lives, so the mark goes only after the snapshot has had its
    // chance to catch up.
    co_await client.polling.refresh();
}

Task<GatewayEnableOutcome> ConnectionCommands::toggle(UUID id, bool on) {
    if (!on || !needsSlot(id)) {
        co_await setEnabled(id, on);
        if (!on) co_await releaseSlotIfOff(id);
        co_return GatewayEnable::Done{};
    }

    // needsSlot has just returned true, so neither the profile nor the coordinator is null. The
    // name is copied now because the profile may be gone after the wait.
    std::string name = client.configuration().profile(id)->displayName();
    Click click = Click::turningOn(*this, id);
    // An owning copy keeps the coordinator alive during the wait, even if the context lets go of
    // it.
    auto slots = client.gatewaySlots;
    auto holder = co_await slots->otherHolder(id);
    if (click.isSuperseded()) co_return GatewayEnable::Done{};
    // Nothing has been claimed or sent yet. Returning ends the click, so the switch shows the
    // helper's state again until the user has answered.
    if (holder) co_return GatewayEnable::Ask{{id, name, holder->name, holder->since}};
    co_await connectGateway(id, std::nullopt);
    co_return GatewayEnable::Done{};
}

Task<> ConnectionCommands::connectGateway(UUID id, std::optional<GatewayPauseChoice> pausing) {
    Click click = Click::turningOn(*this, id);
    if (auto slots = client.gatewaySlots) co_await slots->claim(id, pausing);
    // A click during the claim takes over, so a gateway switched off meanwhile is not turned on.
    if (!click.isSuperseded()) co_await setEnabled(id, true);
    // A switch-off that came during the claim found no ticket to give back.
    co_await releaseSlotIfOff(id);
}

/// A gateway behind an exit is out of reach while no exit is on, so its slot would be taken for nothing.
bool ConnectionCommands::needsSlot(UUID id) const {
    const InternalProfile* profile = client.configuration().profile(id);
    if (!profile || !profile->singleDevice || !client.gatewaySlots) return false;
    auto isOn = [this](const ExitProfile& exit) { return client.state.isOn(exit.id); };
    // isOn counts pending clicks, so an exit that was only just switched on is enough.
    return !profile->viaExit || std::ranges::any_of(client.configuration().exits, isOn);
}

Task<> ConnectionCommands::releaseSlotIfOff(UUID id) {
    // Goes by the last click and not by the snapshot, so a newer switch-on keeps the slot.
    if (auto slots = client.gatewaySlots; slots && !wishes[id].on) co_await slots->release(id);
}

Task<> ConnectionCommands::applyGatewayPause(UUID id, std::optional<GatewayPause> pause) {
    if (!client.state.linkIsReady()) co_return;
    Delivery delivery = co_await client.send(Request::Pause{id, std::move(pause)});
    if (delivery.failed()) client.state.postError(delivery.text);
    co_await client.polling.refresh();
}

Task<tl::expected<RouteProbeReport, ClientFailure>> ConnectionCommands::probe(UUID id) {
    auto answer = co_await client.ask(Request::Probe{id});
    if (!answer) co_return tl::unexpected(ClientFailure{client.texts().helperNoAnswer(answer.error())});
    if (auto* probed = std::get_if<Response::Probe>(&*answer)) co_return probed->report;
    // Null for an answer that is neither a probe nor a refusal, which is then reported as a wrong
    // reply.
    auto* refusal = std::get_if<Response::Failure>(&*answer);
    co_return tl::unexpected(ClientFailure{refusal ? refusal->message : client.texts().helperWrongReply()});
}

Task<bool> ConnectionCommands::clearLogs(std::optional<UUID> id) {
    Delivery delivery = co_await client.send(Request::ClearLogs{id});
    if (!delivery.delivered()) client.state.postError(tr("Журнал не очищен: %@", delivery.text));
    co_return delivery.delivered();
}

Task<> ConnectionCommands::prepareForQuit() {
    // Without a ready link quitting goes on at once, and the outcome of the request is ignored.
    if (client.configuration().tearDownOnQuit && client.state.linkIsReady())
        co_await client.send(Request::DisableAll{});
}

Task<bool> ConnectionCommands::prepareUninstall() {
    if (!client.state.linkIsReady()) co_return false;
    // True only if the helper has answered without a refusal.
    co_return (co_await client.send(Request::PrepareUninstall{})).delivered();
}

} // namespace nimbrel
