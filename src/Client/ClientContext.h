#pragma once

#include "Client/ClientEnvironment.h"
#include "Client/ClientState.h"
#include "Client/ConfigurationEditor.h"
#include "Client/ConnectionCommands.h"
#include "Client/HelperPolling.h"
#include "Client/PrivateRelayCheck.h"
#include "Client/ProfilesFile.h"
#include "Client/SecretsCourier.h"
#include "Client/SecretsKeeper.h"
#include "Client/SyncReconciler.h"
#include "Sync/Slots/GatewaySlotsCoordinator.h"

namespace nimbrel {

/// The inside of NimbrelClient: the owners of its state, which reach each other through this record. Any other
/// operation may run while one waits, so they look at the state afresh after each wait.
struct ClientContext {
    explicit ClientContext(ClientEnvironment given) : environment(std::move(given)) {}

    const NimbrelConfiguration& configuration() const { return *state.configuration; }
    const PlatformTexts& texts() const { return environment.texts; }
    Date now() const { return environment.clock.now(); }
    /// True as well for what has never happened.
    bool hasPassed(Seconds interval, std::optional<Date> since) const { return !since || now() - *since >= interval; }

    /// The helper's answer, or why none came.
    Task<tl::expected<HelperResponse, std::string>> ask(HelperRequest request) const;
    Task<Delivery> send(HelperRequest request) const;

    const ClientEnvironment environment;
    ClientState state;
    ProfilesFile file{environment.store, state};
    SecretsKeeper secrets{*this};
    SecretsCourier courier{*this};
    HelperPolling polling{*this};
    PrivateRelayCheck relayCheck{*this};
    ConnectionCommands commands{*this};
    ConfigurationEditor editor{*this};
    SyncReconciler sync{*this};
    std::shared_ptr<GatewaySlotsCoordinator> gatewaySlots;
    /// Work that several callers share, or that nobody waits for.
    TaskScope tasks{environment.mainQueue};
};

} // namespace nimbrel
