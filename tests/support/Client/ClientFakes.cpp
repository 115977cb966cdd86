/*
 * Stands in memory for the helper, the vault, the profiles file and the background executor that a
 * client works with. A request to the helper is recorded, then answered from a prepared answer or
 * by changing the kept state, and only then waits at the gate of its name. The stores throw on
 * demand and otherwise keep the last value written.
 */
#include "support/Client/ClientFakes.h"

#include "Base/Match.h"
#include "Client/SecretsKeeper.h"
#include "IPC/HelperCoding.h"
#include "IPC/HelperConstants.h"
#include "Localization/L10n.h"

namespace nimbrel::test {

Task<HelperResponse> FakeHelper::send(HelperRequest request) {
    std::string name(std::visit([](const auto& each) { return each.caseName; }, request));
    calls.push_back(name);
    lastRequest = request;
    // By now the request is in calls and lastRequest, so failed attempts can be seen too.
    if (down) throw std::runtime_error("no socket");
    // A prepared answer replaces perform altogether, and the kept state stays as it was.
    HelperResponse response = answers.contains(name) ? answers.at(name) : perform(request);
    // The answer is settled before the wait, so requests that come while this one is held do not
    // alter it.
    co_await gates[name].pass();
    co_return response;
}

HelperResponse FakeHelper::perform(const HelperRequest& request) {
    HelperResponse response = Response::Ok{};
    auto takeAll = [&](const auto& all) {
        std::tie(configuration, secrets) = std::tie(all.configuration, all.secrets);
    };
    match(
        request,
        [&](const Request::Hello&) {
            response = Response::Hello{{"1.0", HelperConstants::protocolVersion, HelperCoding::digest(configuration)}};
        },
        [&](const Request::Snapshot&) { response = Response::Snapshot{snapshot()}; },
        [&](const Request::ApplyConfiguration& apply) { configuration = apply.configuration; },
        [&](const Request::StageRemote& stage) { takeAll(stage); },
        [&](const Request::ReplaceAll& replace) { takeAll(replace); },
        [&](const Request::UpdateSecrets& update) {
            // As the helper: a secret belongs to a profile or an exit of its configuration, and the changes before
            // the first that does not are kept.
            for (const SecretsChange& change : update.changes) {
                if (!belongs(change)) {
                    response = Response::Failure{tr("Подключение не найдено")};
                    break;
                }
                put(secrets, change);
            }
        },
        [&](const Request::SetEnabled& set) { sessions[set.id].enabled = set.enabled; }, [](const auto&) {});
    return response;
}

// The kind must fit as well: the id of an exit is refused for an internal secret. A removal passes
// for whatever id.
bool FakeHelper::belongs(const SecretsChange& change) const {
    return match(
        change,
        [&](const SecretsChanges::Internal& set) { return configuration.kind(set.id) == ProfileKind::internal; },
        [&](const SecretsChanges::Exit& set) { return configuration.kind(set.id) == ProfileKind::exit; },
        [](const SecretsChanges::Remove&) { return true; });
}

EngineSnapshot FakeHelper::snapshot() {
    EngineSnapshot result{.configurationDigest = HelperCoding::digest(configuration)};
    auto add = [&](UUID id, ProfileKind kind, bool hasSecret) {
        // Only the id and kind are overwritten, so an enabled flag set earlier survives. An entry
        // whose id has left the configuration stays in the map but is not reported.
        sessions[id].id = id;
        sessions[id].kind = kind;
        result.sessions.push_back(sessions[id]);
        if (!hasSecret) result.missingSecrets.push_back(id);
    };
    for (const auto& each : configuration.profiles)
        add(each.id, ProfileKind::internal, secrets.internals.contains(each.id));
    for (const auto& each : configuration.exits) add(each.id, ProfileKind::exit, secrets.exits.contains(each.id));
    return result;
}

SecretsBundle MemoryVault::read() {
    ++reads;
    if (unreadable) throw std::runtime_error("denied");
    return stored;
}

void MemoryVault::write(const SecretsBundle& secrets) {
    ++writes;
    // The attempt is counted before the throw, and the stored secrets stay as they were.
    if (unwritable) throw std::runtime_error("full");
    stored = secrets;
}

void MemoryConfigurationStore::save(const NimbrelConfiguration& configuration) {
    if (unwritable) throw std::runtime_error("disk full");
    content = Load::Loaded{configuration};
}

void HeldExecutor::release() {
    // Both fields are reset before the jobs are handed on in their order, so a job that queues
    // another meanwhile does not add to the deque being walked.
    holding = false;
    for (Job& job : std::exchange(held, {})) target.async(std::move(job));
}

} // namespace nimbrel::test
