#pragma once

#include <tl/expected.hpp>

#include "Client/ClientEnvironment.h"
#include "Client/ClientValues.h"
#include "DirectSets/DirectSetStoring.h"
#include "Presentation/DirectListDraft.h"
#include "Presentation/ExitDraft.h"
#include "Presentation/ProfileDraft.h"
#include "Settings/SettingsDocument.h"
#include "Sync/Slots/GatewayHolderPrompt.h"
#include "Sync/Slots/GatewaySlotsCoordinator.h"
#include "Validation/SaveOutcome.h"

namespace nimbrel {

struct ClientContext;

/// The application's one model of the helper and of the configuration.
///
/// It is used, and destroyed, on the main queue only, and must outlive the tasks that it hands out. No operation
/// throws: a failure is a result or a notice. References that it returns hold until the caller's next wait.
class NimbrelClient final : public DirectSetStoring, public GatewaySlotsClient, public ClientIntervals {
public:
    /// Reads the profiles file and starts nothing.
    explicit NimbrelClient(ClientEnvironment environment);
    ~NimbrelClient() override;

    // What the application shows.

    /// Called after each change of one of the properties below.
    void setOnChange(std::function<void(ClientProperty)> observer);
    const NimbrelConfiguration& configuration() const;
    /// Nothing while the link is down.
    const std::optional<EngineSnapshot>& snapshot() const;
    const HelperLink& link() const;
    /// What the user asked of the switches whose commands are still running.
    const std::map<UUID, bool>& pendingToggles() const;
    /// At most three, the newest last, no text twice.
    const std::vector<ClientNotice>& notices() const;
    const std::set<UUID>& privateRelaySuspects() const;
    const std::optional<std::string>& secretsProblem() const;
    const std::optional<std::string>& storageProblem() const;
    const ICloudSyncStatus& syncStatus() const;

    const PlatformTexts& texts() const;
    void post(ClientNotice::Kind kind, std::string text);
    void postWarning(const std::string& text) override;
    void dismiss(UUID notice);

    // The link to the helper.

    /// Polls the helper and keeps it supplied, until the task is destroyed with its scope.
    Task<> run(Seconds interval);
    /// One snapshot, after a handshake unless the link is ready.
    Task<> refresh();
    Task<> reconnect();
    std::optional<HelperInfo> helperInfo() const;
    Task<Delivery> send(HelperRequest request);
    Task<> refreshPrivateRelayHints();

    // Connections.

    /// The user's click at first, the helper's word afterwards.
    bool isOn(UUID id) const;
    void markPending(UUID id, std::optional<bool> on);
    /// What a switch calls. When another device holds the gateway, the user's answer goes to `connectGateway`.
    Task<GatewayEnableOutcome> toggle(UUID id, bool on);
    Task<> connectGateway(UUID id, std::optional<GatewayPauseChoice> pausing);
    /// Without regard to other devices.
    Task<> setEnabled(UUID id, bool on);
    Task<> applyGatewayPause(UUID id, std::optional<GatewayPause> pause) override;
    Task<tl::expected<RouteProbeReport, ClientFailure>> probe(UUID id);
    /// Without an id, the watchdog's log.
    Task<bool> clearLogs(std::optional<UUID> id);
    Task<> prepareForQuit();
    Task<bool> prepareUninstall();
    void attach(std::shared_ptr<GatewaySlotsCoordinator> coordinator);
    const std::shared_ptr<GatewaySlotsCoordinator>& gatewaySlots() const;

    // Secrets, for the editors.

    /// Empty secrets when none are stored; nothing when the vault cannot be read.
    Task<std::optional<InternalSecrets>> internalSecrets(UUID id);
    Task<std::optional<ExitSecrets>> exitSecrets(UUID id);
    /// Reads the vault again. True when that worked.
    Task<bool> retrySecrets();
    /// False until the vault has been read.
    bool exitLacksOwnKey(UUID id) const;
    bool exitNeedsServerScript(UUID id) const;

    // Editing. A change is saved once the profiles file has it; trouble with the helper is a notice.

    Task<SaveOutcome> save(ProfileDraft draft);
    Task<SaveOutcome> save(ExitDraft draft);
    Task<SaveOutcome> save(DirectListDraft draft);
    /// Trusts the certificate that the helper reports, if it is still the one that the user was shown, and connects.
    Task<SaveOutcome> trustCertificate(UUID id, std::string expected);
    Task<> update(std::function<void(NimbrelConfiguration&)> edit);
    /// Deletes a profile or an exit with its secrets.
    Task<> remove(UUID id);
    /// Validates nothing, and only passes the secrets on to the helper.
    Task<SaveOutcome> commit(NimbrelConfiguration configuration, std::optional<SecretsChange> secrets);

    // Direct sets.

    const DirectSettings& directSettings() const override;
    Task<> updateDirect(std::function<void(DirectSettings&)> edit) override;
    Task<> setCatalogSet(std::string id, bool enabled);
    /// Gives the first problem of the set.
    Task<std::optional<std::string>> saveOwnSet(OwnDirectSet set);
    Task<> deleteOwnSet(UUID id);
    Task<> setOwnSet(UUID id, bool enabled);

    // The settings file.

    /// The text of the file, secrets included.
    Task<tl::expected<std::string, ClientFailure>> exportDocument(Date at);
    /// Replaces everything and switches every connection off. A failure has changed nothing, unless its text begins
    /// with `texts().importAcceptedBut()`.
    Task<tl::expected<void, ClientFailure>> importDocument(SettingsDocument document);

    // Sync.

    /// Asks for a pass and waits until none is left to run; called by the callback below, it only asks. With `replace`
    /// this computer's settings win; `force` overrides the web service's poll interval.
    Task<> reconcileICloud(bool replace = false, bool force = false);
    /// Awaited after each pass that changed the configuration or the secrets. It must not throw.
    void setOnCloudReconcile(std::function<Task<>()> callback);
    const std::function<Task<>()>& onCloudReconcile() const;
    const std::shared_ptr<ServerSyncFiles>& serverSync() const;
    Task<ServerSyncSetup> enableServerSync();
    Task<ServerSyncSetup> acceptRecoveryCode(std::string code);
    Task<> disableSync();
    /// Gives the text of a failure; otherwise sync is switched off.
    Task<std::optional<std::string>> deleteServerSyncData();

private:
    Task<ServerSyncSetup> switchToServerAfter(Task<ServerSyncSetup> preparation);

    std::unique_ptr<ClientContext> context;
};

} // namespace nimbrel
