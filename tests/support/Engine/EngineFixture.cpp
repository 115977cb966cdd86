/*
 * Runs a real engine on fake parts and lets a test drive it step by step. Requests go in through
 * ask, which runs the queue until nothing is due, and what the engine did is read back from its
 * snapshots, the ledger file and the logs. The fakes, the queue and the logs outlive each engine,
 * so one made after a crash finds what the last one left.
 */
#include "support/Engine/EngineFixture.h"

#include <fmt/format.h>

#include <filesystem>

#include "Backends/OpenFortiVPNBackend.h"
#include "IPC/HelperCoding.h"

namespace nimbrel::test {

EngineFixture::EngineFixture() {
    L10n::setCurrent(AppLanguage::ru);
    // There is no engine to drop yet, so this only makes the first one.
    crash();
}

EngineFixture::~EngineFixture() {
    L10n::setCurrent(languageBefore);
}

EngineEnvironment EngineFixture::environment() {
    EngineEnvironment whole = machine.environment(queue.clock);
    whole.dns = forwarder;
    whole.forti = std::make_shared<OpenFortiVPNBackend>(
        "openfortivpn", "/etc/ssl/cert.pem", [] { return std::optional<bool>(); }, false);
    whole.wireGuard = wireGuard;
    whole.exitSharingNAT = sharingNAT;
    // Background work shares the engine's queue, so it too waits until the test runs it.
    whole.background = &queue;
    return whole;
}

void EngineFixture::crash() {
    // The old engine goes before the new one is made, so the two never exist at once. The
    // forwarder outlives both and has to be stopped by hand.
    engine.reset();
    forwarder->stop();
    engine = std::make_unique<TunnelEngine>(environment(), logs, "1.2.3", queue);
}

void EngineFixture::start() {
    engine->start();
    queue.runPending();
}

void EngineFixture::shutdown() {
    engine->shutdown([] {});
    queue.runPending();
}

void EngineFixture::configure(const NimbrelConfiguration& configuration) {
    start();
    // Secrets are kept only for what the configuration has.
    EXPECT_EQ(refusal(Request::ApplyConfiguration{configuration}), "");
    SecretsBundle secrets = sampleSecrets(configuration);
    Request::UpdateSecrets update;
    for (const auto& [id, password] : secrets.internals)
        update.changes.emplace_back(SecretsChanges::Internal{id, password});
    for (const auto& [id, keys] : secrets.exits) update.changes.emplace_back(SecretsChanges::Exit{id, keys});
    EXPECT_EQ(refusal(update), "");
}

HelperResponse EngineFixture::ask(HelperRequest request) {
    std::optional<HelperResponse> response;
    engine->perform(std::move(request), [&](HelperResponse given) { response = std::move(given); });
    queue.runPending();
    // Throws when the engine has not answered by now, so this suits only requests that need no
    // movement of the clock.
    return response.value();
}

std::string EngineFixture::refusal(HelperRequest request) {
    HelperResponse response = ask(std::move(request));
    // An answer that is neither Ok nor Failure, such as a snapshot, makes std::get throw.
    return std::holds_alternative<Response::Ok>(response) ? "" : std::get<Response::Failure>(response).message;
}

void EngineFixture::turnOn(UUID id) {
    EXPECT_EQ(refusal(Request::SetEnabled{id, true}), "");
}

void EngineFixture::turnOff(UUID id) {
    EXPECT_EQ(refusal(Request::SetEnabled{id, false}), "");
}

FakeProgram& EngineFixture::programOf(UUID id) {
    const auto& process = internalSession(id).process;
    if (!process) throw std::logic_error("the session has no program");
    // The cast throws if the process is not one of the fake's programs.
    return dynamic_cast<FakeProgram&>(*process);
}

void EngineFixture::bringUpTunnel(UUID id, const std::string& interface) {
    // The interface and its traffic must exist before the program reports them, so that an engine
    // that looks them up on reading a line finds them.
    machine.network->interfaces[interface] = {ip("10.200.0.2")};
    machine.network->traffic[interface] = {};
    FakeProgram& program = programOf(id);
    program.print("INFO:   Connected to gateway.");
    program.print("INFO:   Authenticated.");
    program.print("INFO:   Got addresses: [10.200.0.2], ns [10.200.0.53, 0.0.0.0]");
    program.print("INFO:   Interface " + interface + " is UP.");
    program.print("INFO:   Tunnel is up and running.");
    queue.runPending();
}

void EngineFixture::connectInternal(UUID id, const std::string& interface) {
    turnOn(id);
    bringUpTunnel(id, interface);
    awaitConnected(id);
}

void EngineFixture::connectExit(UUID id) {
    turnOn(id);
    awaitConnected(id);
}

void EngineFixture::awaitConnected(UUID id) {
    // At most 100 steps of 0.05, which is 5 seconds of the queue's clock and not of real time.
    // Running out does not throw: the check below fails and shows the connection's log.
    for (int step = 0; step < 100 && shown(id).status != ConnectionStatus::connected; ++step) queue.advance(0.05);
    EXPECT_EQ(shown(id).status, ConnectionStatus::connected) << connectionLog(id);
}

InternalSession& EngineFixture::internalSession(UUID id) {
    return *inside().sessions.internals.at(id);
}

ExitSession& EngineFixture::exitSession() {
    if (!inside().sessions.exit) throw std::logic_error("there is no exit session");
    return *inside().sessions.exit;
}

SessionSnapshot EngineFixture::shown(UUID id) const {
    EngineSnapshot snapshot = engine->snapshot();
    if (!snapshot.session(id)) throw std::logic_error("the snapshot has no such session");
    // Returned as a copy, since the snapshot it is found in is local.
    return *snapshot.session(id);
}

Ledger EngineFixture::storedLedger() const {
    // Read from the fake machine's files and not from the engine, so it also works between a crash
    // and the next start.
    auto text = machine.files->read(machine.paths.ledgerFile());
    return text ? HelperCoding::decode<Ledger>(*text) : Ledger{};
}

std::string EngineFixture::readLog(const std::string& name) const {
    return std::filesystem::exists(logDirectory / name) ? readFile(logDirectory / name) : "";
}

std::string EngineFixture::connectionLog(UUID id) const {
    return readLog("connection-" + id.description() + ".log");
}

std::vector<WatchdogRecord> EngineFixture::watchdogRecords() const {
    // The time zone is the one the fixture's LogCenter writes in. A line that does not parse
    // throws instead of being skipped.
    return mapped(Text::splitNonEmpty(readLog("watchdog.log"), '\n'),
                  [](const std::string& line) { return WatchdogRecord::parse(line, TimeZone::utc()).value(); });
}

std::vector<std::string> EngineFixture::takeWatchdogLines() {
    auto records = watchdogRecords();
    // The exchange yields the old count as the offset and stores the new one: with 3 taken and 5
    // records now, the last 2 are returned and the next call begins at 5. The log must not shrink
    // between calls, or the offset would lie past its end.
    return mapped(std::span(records).subspan(std::exchange(watchdogLinesTaken, records.size())),
                  [](const WatchdogRecord& record) {
                      return fmt::format("{} | {} | {} | {}", record.ok ? "OK" : "FAILED", record.check, record.result,
                                         record.action);
                  });
}

} // namespace nimbrel::test
