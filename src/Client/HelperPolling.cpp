#include "Client/HelperPolling.h"

#include "Base/Text.h"
#include "Client/ClientContext.h"
#include "DirectSets/DirectListComposer.h"
#include "IPC/HelperCoding.h"
#include "IPC/HelperConstants.h"
#include "Localization/L10n.h"

namespace nimbrel {

namespace {

std::string asClause(const std::string& sentence) {
    std::string first = Text::prefix(sentence, 1);
    return Text::lowercased(first) + sentence.substr(first.size());
}

} // namespace

Task<> HelperPolling::run(Seconds interval) {
    while (true) {
        co_await foldLegacyDirectList();
        co_await refresh();
        client.relayCheck.startIfDue();
        co_await SleepFor(interval);
    }
}

Task<> HelperPolling::refresh() {
    if (!client.state.linkIsReady() && !co_await handshake()) co_return;
    auto answer = co_await expect<Response::Snapshot>(Request::Snapshot{});
    if (!answer) co_return;
    const EngineSnapshot& received = answer->snapshot;
    show(received);

    // The secrets of profiles that the helper holds go first, so that no session restarts with the old password;
    // those of profiles that it does not hold yet would be refused, and follow the configuration.
    std::set<UUID> holders;
    for (const SessionSnapshot& session : received.sessions) holders.insert(session.id);
    // Staging brings the configuration with it, which leaves the snapshot's digest behind.
    bool staged = client.courier.stageIsPending();
    co_await client.courier.deliverPending(holders);
    bool helperIsCurrent =
        staged ? !client.courier.stageIsPending() : co_await resync(received.configurationDigest, holders);
    if (helperIsCurrent) co_await client.courier.deliverPending();
    co_await client.courier.pushMissing(received.missingSecrets, /*force=*/false);
}

Task<> HelperPolling::reconnect() {
    client.state.link.set(LinkState::Connecting{});
    co_await refresh();
}

void HelperPolling::noteConfigurationPush() {
    lastPush = client.now();
}

template <class Answer>
Task<std::optional<Answer>> HelperPolling::expect(HelperRequest request) {
    auto answer = co_await client.ask(std::move(request));
    if (answer && std::holds_alternative<Answer>(*answer)) co_return std::get<Answer>(std::move(*answer));
    dropLink(LinkState::Unreachable{answer ? asClause(client.texts().helperWrongReply()) : answer.error()});
    co_return std::nullopt;
}

void HelperPolling::dropLink(HelperLink down) {
    client.state.link.set(std::move(down));
    client.state.snapshot.set(std::nullopt);
}

Task<bool> HelperPolling::handshake() {
    auto hello = co_await expect<Response::Hello>(
        Request::Hello{HelperConstants::version, std::string(rawValue(L10n::current()))});
    if (!hello) co_return false;
    if (hello->info.protocolVersion != HelperConstants::protocolVersion) {
        dropLink(LinkState::Incompatible{client.texts().helperIncompatible(hello->info.version)});
        co_return false;
    }
    client.state.link.set(LinkState::Ready{hello->info});
    co_await resync(hello->info.configurationDigest);
    co_return true;
}

void HelperPolling::show(const EngineSnapshot& received) {
    const auto& slots = client.gatewaySlots;
    if (slots) slots->observe(received, client.configuration());
    client.state.snapshot.set(slots ? slots->present(received) : received);
    client.relayCheck.trimSuspects(received);
}

Task<bool> HelperPolling::resync(std::string helperDigest, std::optional<std::set<UUID>> holders) {
    bool same = HelperCoding::digest(client.configuration()) == helperDigest;
    if (client.file.lockedBecause() || !client.hasPassed(ClientIntervals::resyncInterval, lastPush)) co_return same;
    // A configuration that came ahead of its secrets would restart sessions with the old password.
    bool undelivered =
        holders ? client.courier.hasUndeliveredSecretsAmong(*holders) : client.courier.hasUndeliveredSecrets();
    if (undelivered || client.courier.stageIsPending() || same) co_return same;

    noteConfigurationPush();
    Delivery delivery = co_await client.send(Request::ApplyConfiguration{engineView(client.configuration())});
    if (delivery.failed()) client.state.postError(client.texts().helperRejectedConfiguration(delivery.text));
    co_return delivery.delivered();
}

Task<> HelperPolling::foldLegacyDirectList() {
    // The placeholder of a locked file has nothing to fold, and nothing may be written over it.
    if (client.file.lockedBecause()) co_return;
    if (auto folded = client.configuration().foldingLegacyDirectList()) {
        co_await client.editor.commitOrReport(std::move(*folded));
    }
}

} // namespace nimbrel
