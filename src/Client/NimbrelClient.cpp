/*
 * Passes the calls of the client model on to the parts of one ClientContext: the state for what is
 * shown, polling for the helper link, commands for connections, the editor for configuration
 * changes, the secrets and the sync. Plain forwarders hand back the part's own task; only the
 * methods that must reshape a result await it here. Getters return references into the state, and
 * the state's callback reports changes to the observer. The gateway slots coordinator is shared
 * and points back at this object, so attaching, replacing and destroying must keep both ends in
 * step.
 */
#include "Client/NimbrelClient.h"

#include "Base/Text.h"
#include "Client/ClientContext.h"

namespace nimbrel {

NimbrelClient::NimbrelClient(ClientEnvironment environment)
    : context(std::make_unique<ClientContext>(std::move(environment))) {}

// Defined here because the header only declares ClientContext, and unique_ptr needs the complete
// type to delete it.
NimbrelClient::~NimbrelClient() {
    // The observer goes first, so that a change made during the rest of the teardown is not
    // reported to it.
    setOnChange(nullptr);
    // The coordinator is shared and may live longer than this object; left attached, it would keep
    // a pointer to a destroyed client.
    attach(nullptr);
}

// There is one observer at a time: a new one replaces the last, and nullptr leaves none.
void NimbrelClient::setOnChange(std::function<void(ClientProperty)> observer) {
    context->state.onChange = std::move(observer);
}

const NimbrelConfiguration& NimbrelClient::configuration() const {
    return *context->state.configuration;
}

const std::optional<EngineSnapshot>& NimbrelClient::snapshot() const {
    return *context->state.snapshot;
}

const HelperLink& NimbrelClient::link() const {
    return *context->state.link;
}

const std::map<UUID, bool>& NimbrelClient::pendingToggles() const {
    return *context->state.pendingToggles;
}

const std::vector<ClientNotice>& NimbrelClient::notices() const {
    return *context->state.notices;
}

const std::set<UUID>& NimbrelClient::privateRelaySuspects() const {
    return *context->state.privateRelaySuspects;
}

const std::optional<std::string>& NimbrelClient::secretsProblem() const {
    return *context->state.secretsProblem;
}

const std::optional<std::string>& NimbrelClient::storageProblem() const {
    return *context->state.storageProblem;
}

const ICloudSyncStatus& NimbrelClient::syncStatus() const {
    return *context->state.syncStatus;
}

const PlatformTexts& NimbrelClient::texts() const {
    return context->texts();
}

void NimbrelClient::post(ClientNotice::Kind kind, std::string text) {
    context->state.post(kind, std::move(text));
}

void NimbrelClient::postWarning(const std::string& text) {
    context->state.postWarning(text);
}

void NimbrelClient::dismiss(UUID notice) {
    context->state.dismiss(notice);
}

// Each round folds a legacy direct list, refreshes, starts the relay check if it is due and then
// sleeps. The interval is thus the pause between rounds, not their period: 5 seconds with a
// refresh of 2 makes about 7.
Task<> NimbrelClient::run(Seconds interval) {
    return context->polling.run(interval);
}

Task<> NimbrelClient::refresh() {
    return context->polling.refresh();
}

// The link is set to connecting before the refresh, which therefore begins with a new handshake
// even if the link was ready.
Task<> NimbrelClient::reconnect() {
    return context->polling.reconnect();
}

// Only a ready link carries the helper's info; in every other link state the result is empty.
std::optional<HelperInfo> NimbrelClient::helperInfo() const {
    const auto* ready = std::get_if<LinkState::Ready>(&link());
    return ready ? std::optional(ready->info) : std::nullopt;
}

Task<Delivery> NimbrelClient::send(HelperRequest request) {
    return context->send(std::move(request));
}

// Runs without regard to the interval that paces the periodic checks, but returns at once while
// another check is running. Its start also puts off the next periodic one.
Task<> NimbrelClient::refreshPrivateRelayHints() {
    return context->relayCheck.check();
}

bool NimbrelClient::isOn(UUID id) const {
    return context->state.isOn(id);
}

void NimbrelClient::markPending(UUID id, std::optional<bool> on) {
    context->state.markPending(id, on);
}

Task<GatewayEnableOutcome> NimbrelClient::toggle(UUID id, bool on) {
    return context->commands.toggle(id, on);
}

Task<> NimbrelClient::connectGateway(UUID id, std::optional<GatewayPauseChoice> pausing) {
    return context->commands.connectGateway(id, pausing);
}

Task<> NimbrelClient::setEnabled(UUID id, bool on) {
    return context->commands.setEnabled(id, on);
}

Task<> NimbrelClient::applyGatewayPause(UUID id, std::optional<GatewayPause> pause) {
    return context->commands.applyGatewayPause(id, std::move(pause));
}

Task<tl::expected<RouteProbeReport, ClientFailure>> NimbrelClient::probe(UUID id) {
    return context->commands.probe(id);
}

Task<bool> NimbrelClient::clearLogs(std::optional<UUID> id) {
    return context->commands.clearLogs(id);
}

Task<> NimbrelClient::prepareForQuit() {
    return context->commands.prepareForQuit();
}

Task<bool> NimbrelClient::prepareUninstall() {
    return context->commands.prepareUninstall();
}

void NimbrelClient::attach(std::shared_ptr<GatewaySlotsCoordinator> coordinator) {
    if (context->gatewaySlots) context->gatewaySlots->setClient(nullptr);
    // The new coordinator is told after the old one has been released. When both are the same
    // object, it gets nullptr and then this client, and stays attached; the reverse order would
    // leave it without a client. A null coordinator only detaches.
    if (coordinator) coordinator->setClient(this);
    context->gatewaySlots = std::move(coordinator);
}

const std::shared_ptr<GatewaySlotsCoordinator>& NimbrelClient::gatewaySlots() const {
    return context->gatewaySlots;
}

Task<std::optional<InternalSecrets>> NimbrelClient::internalSecrets(UUID id) {
    // Awaited here, because the loaded bundle has to be narrowed to the secrets of one profile. A
    // failed load stays distinct from a profile without stored secrets.
    auto secrets = co_await context->secrets.load();
    co_return secrets ? std::optional(secrets->ofProfile(id)) : std::nullopt;
}

Task<std::optional<ExitSecrets>> NimbrelClient::exitSecrets(UUID id) {
    auto secrets = co_await context->secrets.load();
    co_return secrets ? std::optional(secrets->ofExit(id)) : std::nullopt;
}

Task<bool> NimbrelClient::retrySecrets() {
    // Only the success of the load is handed back, not the secrets.
    co_return (co_await context->secrets.load(/*force=*/true)).has_value();
}

// Looks at the cached secrets only, so it never waits for the vault. The exit must exist, since
// the bundle answers an id that it does not hold with empty secrets, which would pass for a
// missing key. A key of nothing but whitespace counts as missing.
bool NimbrelClient::exitLacksOwnKey(UUID id) const {
    const auto& secrets = context->secrets.cached();
    return configuration().exit(id) && secrets && Text::trimWhitespace(secrets->ofExit(id).privateKey).empty();
}

// An id that names no exit gives false.
bool NimbrelClient::exitNeedsServerScript(UUID id) const {
    const ExitProfile* exit = configuration().exit(id);
    return exit && exit->serverScriptPending();
}

Task<SaveOutcome> NimbrelClient::save(ProfileDraft draft) {
    return context->editor.save(std::move(draft));
}

Task<SaveOutcome> NimbrelClient::save(ExitDraft draft) {
    return context->editor.save(std::move(draft));
}

Task<SaveOutcome> NimbrelClient::save(DirectListDraft draft) {
    return context->editor.save(std::move(draft));
}

Task<SaveOutcome> NimbrelClient::trustCertificate(UUID id, std::string expected) {
    return context->editor.trustCertificate(id, std::move(expected));
}

Task<> NimbrelClient::update(std::function<void(NimbrelConfiguration&)> edit) {
    return context->editor.update(std::move(edit));
}

Task<> NimbrelClient::remove(UUID id) {
    return context->editor.remove(id);
}

Task<SaveOutcome> NimbrelClient::commit(NimbrelConfiguration configuration, std::optional<SecretsChange> secrets) {
    return context->editor.commit(std::move(configuration), std::move(secrets));
}

Task<> NimbrelClient::reconcileICloud(bool replace, bool force) {
    return context->sync.reconcile(replace, force);
}

void NimbrelClient::setOnCloudReconcile(std::function<Task<>()> callback) {
    context->sync.onCloudReconcile = std::move(callback);
}

const std::function<Task<>()>& NimbrelClient::onCloudReconcile() const {
    return context->sync.onCloudReconcile;
}

} // namespace nimbrel
