#pragma once

#include <map>

#include <tl/expected.hpp>

#include "Base/Task.h"
#include "Client/ClientValues.h"
#include "Sync/Slots/GatewayHolderPrompt.h"

namespace nimbrel {

struct ClientContext;

/// The user's commands on connections. A switch-on may wait long for the vault or the slot service, so of several
/// clicks on one switch only the last is carried out.
class ConnectionCommands {
public:
    explicit ConnectionCommands(ClientContext& context) : client(context) {}

    Task<> setEnabled(UUID id, bool on);
    Task<GatewayEnableOutcome> toggle(UUID id, bool on);
    Task<> connectGateway(UUID id, std::optional<GatewayPauseChoice> pausing);
    Task<> applyGatewayPause(UUID id, std::optional<GatewayPause> pause);
    Task<tl::expected<RouteProbeReport, ClientFailure>> probe(UUID id);
    Task<bool> clearLogs(std::optional<UUID> id);
    Task<> prepareForQuit();
    Task<bool> prepareUninstall();

private:
    class Click;

    struct Wish {
        std::uint64_t clicks = 0;
        bool on = false;
    };

    bool needsSlot(UUID id) const;
    Task<> releaseSlotIfOff(UUID id);

    ClientContext& client;
    std::map<UUID, Wish> wishes;
};

} // namespace nimbrel
