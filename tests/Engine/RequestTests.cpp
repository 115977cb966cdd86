/*
 * Sends requests to an engine running on a fake machine, then checks the refusal text, the
 * published snapshot, the stored files, and the processes and routes that result. An empty refusal
 * means the request was accepted. Tests edit the fixture's working configuration freely, since the
 * engine learns of an edit only when a request carries it. Taking the watchdog lines also consumes
 * them, so a test takes them once beforehand to drop the noise of its setup. The engine has to be
 * started, by start() or configure(), before a request is sent.
 */
#include "DirectSets/DirectListComposer.h"
#include "Engine/HelperState.h"
#include "Engine/StoredState.h"
#include "IPC/HelperCoding.h"
#include "Platform/LocalFileStore.h"
#include "support/Engine/EngineFixture.h"

namespace nimbrel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

SecretsChange password(UUID id, std::string text) {
    return SecretsChanges::Internal{id, {std::move(text)}};
}

// Leaving out the preshared key is accepted, whereas a lone space is refused as a malformed key.
SecretsChange keys(UUID id, std::string privateKey, std::string presharedKey = "") {
    return SecretsChanges::Exit{id, {std::move(privateKey), std::move(presharedKey)}};
}

struct EngineRequests : EngineFixture {
    void apply() { EXPECT_EQ(refusal(Request::ApplyConfiguration{configuration}), ""); }
    // Returns the refusal instead of expecting success, so one helper serves both the tests of
    // accepted secrets and those of refused ones.
    std::string update(std::vector<SecretsChange> changes) {
        return refusal(Request::UpdateSecrets{std::move(changes)});
    }
    // Counts every program ever started, stopped ones included. Restarting two running sessions
    // therefore takes it from 2 to 4, while the fake's runningCount() stays at 2.
    std::size_t launches() const { return machine.processes->programs.size(); }

    template <class Record>
    Record stored(const std::string& path) const {
        // Checked on each read, so every test that looks at a stored file also verifies that only
        // its owner can read or write it. A file that was never written makes at() throw and fails
        // the test.
        EXPECT_EQ(machine.files->files.at(path).mode, 0600);
        return HelperCoding::decode<Record>(machine.files->files.at(path).contents);
    }
    HelperState storedState() const { return stored<HelperState>(machine.paths.stateFile()); }
    SecretsBundle storedSecrets() const { return stored<SecretsBundle>(machine.paths.secretsFile()); }

    NimbrelConfiguration configuration = sampleConfiguration();
};

// The stored list enables 9, 8, 77, 2 and 1. Nothing in the configuration is called 77, and only
// one exit may be on, so 9 goes and 1, 2 and 8 remain. Of the three pauses only the first
// survives: profile 2 is not limited to a single device, and profile 3 is limited but not enabled.
TEST_F(EngineRequests, LoadingKeepsOnlyWhatTheStoredConfigurationAllows) {
    configuration.profiles = {sampleProfile(1), sampleProfile(2), sampleProfile(3)};
    configuration.profiles[0].singleDevice = configuration.profiles[2].singleDevice = true;
    configuration.exits = {sampleExit(8), sampleExit(9)};
    GatewayPause pause("Laptop", std::nullopt, true);
    HelperState state{configuration,
                      {uuid(9), uuid(8), uuid(77), uuid(2), uuid(1)},
                      {{uuid(1), pause}, {uuid(2), pause}, {uuid(3), pause}}};
    // An entry that cannot be decoded is planted among the pauses, to show that it costs neither
    // the valid pause beside it nor the rest of the state.
    std::string text = Text::replacing(HelperCoding::encode(state), R"("paused":{)", R"("paused":{"junk":1,)");
    machine.files->write(machine.paths.stateFile(), text, 0600);
    // Secrets that cannot be parsed must not prevent the start. They count as absent, which is why
    // all three profiles and both exits are reported below, enabled or not.
    machine.files->write(machine.paths.secretsFile(), "{broken", 0600);
    start();

    EXPECT_THAT(inside().state.orderedEnabled(), ElementsAre(uuid(1), uuid(2), uuid(8)));
    EXPECT_THAT(inside().state.switches.gatewayPauses, ElementsAre(testing::Key(uuid(1))));
    EXPECT_EQ(shown(uuid(1)).pause, pause);
    EXPECT_EQ(shown(uuid(1)).detail, pause.summary(queue.clock.now(), TimeZone::utc()));
    EXPECT_EQ(engine->snapshot().missingSecrets.size(), 5U);

    takeWatchdogLines();
    // The pause exists only for the single-device limit, so lifting the limit ends it at once. The
    // session then gets no further than waiting for secrets, because none could be loaded.
    configuration.profiles[0].singleDevice = false;
    apply();
    EXPECT_THAT(takeWatchdogLines(), Contains("OK | Пауза | снята галочка «одно устройство на логин» | подключаемся"));
    EXPECT_EQ(internalSession().phase, SessionPhase::waitingSecrets);
    EXPECT_THAT(storedState().paused, IsEmpty());
}

// Tells three situations apart: no file is a normal first start and goes unmentioned, while a file
// cut off midway and a file that cannot be read each give one line of their own.
TEST_F(EngineRequests, AStateFileThatIsThereButCannotBeTakenIsSaidSo) {
    const std::string path = machine.paths.stateFile();
    auto recoveryLines = [&] {
        return filtered(takeWatchdogLines(),
                        [](const std::string& line) { return line.find("state.json") != std::string::npos; });
    };
    start();
    EXPECT_THAT(recoveryLines(), IsEmpty()) << "the first start finds none";

    machine.files->write(path, "{\"configuration\":", 0600);
    crash();
    start();
    EXPECT_THAT(recoveryLines(), ElementsAre("FAILED | Восстановление | state.json не разобран | сессии прошлого "
                                             "запуска не включены, настройки ждут приложения"));

    // The cut-off text is still in place, yet the line now speaks of reading and not of parsing,
    // because reading fails first.
    machine.files->unreadable.insert(path);
    crash();
    start();
    EXPECT_THAT(recoveryLines(), ElementsAre(HasSubstr("| state.json не читается |")));
}

TEST_F(EngineRequests, TurningOnIsLoggedOnceAndOneExitReplacesTheOther) {
    configuration.exits.push_back(sampleExit(8));
    configure(configuration);
    takeWatchdogLines();
    connectInternal();
    EXPECT_EQ(takeWatchdogLines().at(0), "OK | Включение | включено вручную: «Office 1» | запуск");
    // Turning on what is already on must leave no trace: no second log line and no second program.
    turnOn(officeID);
    EXPECT_THAT(takeWatchdogLines(), IsEmpty());
    EXPECT_EQ(launches(), 1U);

    connectExit(uuid(9));
    // Connecting exit 8 switches exit 9 off, and the stored list must agree, or the next start
    // would find two exits enabled.
    connectExit(uuid(8));
    EXPECT_THAT(storedState().enabled, ElementsAre(officeID, uuid(8)));
    EXPECT_EQ(shown(uuid(9)).status, ConnectionStatus::disconnected);

    EXPECT_EQ(refusal(Request::DisableAll{}), "");
    EXPECT_EQ(machine.processes->runningCount(), 0);
    EXPECT_THAT(storedState().enabled, IsEmpty());
    EXPECT_TRUE(storedLedger().isEmpty());
}

TEST_F(EngineRequests, AnInvalidConfigurationShowsFiveProblemsAndChangesNothing) {
    configure();
    EngineSnapshot before = engine->snapshot();
    // Six bad addresses make six problems, but the refusal has five lines.
    configuration.profiles[0].addresses = {"a", "b", "c", "d", "e", "f"};
    // These are the requests that carry a whole configuration, and each must validate it before
    // touching the snapshot or the disk.
    for (HelperRequest request : std::vector<HelperRequest>{Request::ApplyConfiguration{configuration},
                                                            Request::StageRemote{configuration, sampleSecrets()},
                                                            Request::ReplaceAll{configuration, sampleSecrets()}}) {
        EXPECT_EQ(Text::split(refusal(request), '\n').size(), 5U);
    }
    EXPECT_EQ(engine->snapshot(), before);
    EXPECT_EQ(storedState().configuration, sampleConfiguration());
}

TEST_F(EngineRequests, AConfigurationIsJudgedWithItsSetsFoldedIn) {
    configure();
    // Alone the flat list holds a network twice over; folding a set in keeps only the wider one.
    configuration.directList.addresses = {"77.88.0.0/16", "77.88.1.0/24"};
    configuration.direct.ownSets = {{uuid(60), "Свои", true, {{"8.8.8.8"}}}};
    for (HelperRequest request : std::vector<HelperRequest>{Request::ApplyConfiguration{configuration},
                                                            Request::StageRemote{configuration, sampleSecrets()},
                                                            Request::ReplaceAll{configuration, sampleSecrets()}}) {
        EXPECT_EQ(refusal(request), "");
        EXPECT_THAT(storedState().configuration.directList.addresses, ElementsAre("77.88.0.0/16", "8.8.8.8"));
    }
}

TEST_F(EngineRequests, OnlyAChangeOfTheConnectionRestartsASession) {
    configure();
    connectInternal();
    connectExit();
    machine.network->names["wiki.example"] = {ip("172.20.0.5")};
    configuration.profiles[0].addresses = {"10.7.0.0/16"};
    configuration.profiles[0].domains = {"wiki.example"};
    configuration.exits[0].dnsServers = {"8.8.4.4"};
    apply();
    EXPECT_EQ(launches(), 2U);
    EXPECT_EQ(machine.routes->pathTo("10.7.0.1"), "ppp0");
    EXPECT_EQ(machine.routes->pathTo("172.20.0.5"), "ppp0");
    EXPECT_EQ(machine.routes->pathTo("10.1.0.1"), "utun5");
    EXPECT_THAT(machine.splitDNS->ourDomains(), ElementsAre(domain("wiki.example")));
    EXPECT_EQ(forwarder->upstream, (DNSUpstream{{ip("8.8.4.4")}, "utun5"}));

    takeWatchdogLines();
    // Port and MTU belong to the connection itself, so each session is stopped and launched anew,
    // bringing the count from 2 to 4.
    configuration.profiles[0].port = 10443;
    configuration.exits[0].mtu = 1300;
    apply();
    EXPECT_EQ(launches(), 4U);
    EXPECT_THAT(takeWatchdogLines(),
                testing::IsSupersetOf({"OK | Настройки | изменены параметры подключения | жёсткий перезапуск",
                                       "OK | Настройки | изменены параметры выхода | жёсткий перезапуск"}));

    configuration = {};
    apply();
    EXPECT_EQ(machine.processes->runningCount(), 0);
    EXPECT_THAT(storedState().enabled, IsEmpty());
    EXPECT_TRUE(storedLedger().isEmpty());
}

// After the gateway rejects the login, neither a new port nor a new password may cause another
// attempt; launches stay at 1 until the user turns the connection on again.
TEST_F(EngineRequests, ARefusedLoginIsNotRetriedByNewSettings) {
    configure();
    turnOn(officeID);
    FakeProgram& program = programOf(officeID);
    program.print("ERROR:  Could not authenticate to gateway. Please check the password, client certificate, etc.");
    program.exit(1);
    queue.runPending();
    configuration.profiles[0].port = 10443;
    apply();
    update({password(officeID, "another one")});
    EXPECT_EQ(shown(officeID).status, ConnectionStatus::authFailed);
    EXPECT_EQ(launches(), 1U);
    turnOn(officeID);
    EXPECT_EQ(launches(), 2U);
}

TEST_F(EngineRequests, ASecretStartsASessionThatWaitsAndRestartsOneOnlyWhenItChanges) {
    // Unlike configure(), after which the sample secrets are in place, this leaves the engine with
    // a configuration but no secrets, so both sessions wait.
    start();
    apply();
    turnOn(officeID);
    turnOn(exitID);
    EXPECT_THAT(engine->snapshot().missingSecrets, ElementsAre(officeID, exitID));
    EXPECT_EQ(launches(), 0U);
    // The first round launches the two waiting sessions, the second sends identical secrets and
    // changes nothing, and the third sends different ones and restarts both: 2, 2, 4.
    for (auto [byte, expectedLaunches] : {std::pair{1, 2U}, {1, 2U}, {2, 4U}}) {
        EXPECT_EQ(update({password(officeID, "secret " + std::to_string(byte)), keys(exitID, sampleKey(byte))}), "");
        queue.advance(1);
        EXPECT_EQ(launches(), expectedLaunches);
    }
    // Removing a secret marks it as absent but does not stop the session already running with it.
    update({SecretsChanges::Remove{exitID}});
    EXPECT_THAT(engine->snapshot().missingSecrets, ElementsAre(exitID));
    EXPECT_EQ(machine.processes->runningCount(), 2);
}

TEST_F(EngineRequests, MalformedSecretsAreRefused) {
    start();
    apply();
    // The limit is inclusive: 256 bytes pass and 257 do not. Empty text, a tab and a zero-width
    // space are refused with the same message.
    EXPECT_EQ(update({password(officeID, std::string(256, 'x'))}), "");
    for (std::string text : {std::string(), std::string(257, 'x'), std::string("a\tb"), std::string("a\u200Bb")}) {
        EXPECT_THAT(update({password(officeID, text)}), HasSubstr("длиннее 256 байт"));
    }
    EXPECT_EQ(update({keys(exitID, sampleKey(1).substr(1))}), "Приватный ключ WireGuard неверный");
    EXPECT_EQ(update({keys(exitID, sampleKey(1), " ")}), "Общий ключ WireGuard неверный");
}

TEST_F(EngineRequests, SecretsAreKeptOnlyForWhatTheConfigurationHas) {
    machine.files->files[machine.paths.secretsFile()] = {
        HelperCoding::encode(
            SecretsBundle{{{officeID, {"office"}}, {uuid(77), {"stray"}}}, {{uuid(78), {sampleKey(1)}}}}),
        0600};
    start();
    apply();
    EXPECT_EQ(storedSecrets(), (SecretsBundle{.internals = {{officeID, {"office"}}}}));
    // Text that comes back unchanged is no longer treated as a secret, so the dropped entry has
    // left the log filter as well as the file.
    EXPECT_EQ(logs.redact("stray"), "stray");
    // The kind must match as well as the identifier: an exit takes no password and a profile takes
    // no keys. Removal is more lenient, and an unknown identifier there is no error.
    for (const auto& change : {password(uuid(77), "stray"), password(exitID, "a password for an exit"),
                               keys(officeID, sampleKey(2)), keys(uuid(78), sampleKey(3))}) {
        EXPECT_EQ(update({change}), "Подключение не найдено");
    }
    EXPECT_EQ(update({SecretsChanges::Remove{uuid(79)}, keys(exitID, sampleKey(4))}), "");

    configuration.exits.clear();
    apply();
    EXPECT_EQ(storedSecrets(), (SecretsBundle{.internals = {{officeID, {"office"}}}}));
    EXPECT_EQ(logs.redact(sampleKey(4)), sampleKey(4));
}

TEST_F(EngineRequests, SecretsBeforeARefusedOneAreSavedHiddenAndPublished) {
    start();
    apply();
    // Changes are applied in order up to the first refusal. The key stays, the empty password is
    // refused, and the valid password after it is never reached, so the profile still lacks one.
    EXPECT_THAT(update({keys(exitID, sampleKey(7) + "\n"), password(officeID, ""), password(officeID, "too late")}),
                StartsWith("Пароль нельзя передать"));
    EXPECT_EQ(storedSecrets(), (SecretsBundle{.exits = {{exitID, {sampleKey(7) + "\n"}}}}));
    // The key was stored with its trailing newline, yet the log must hide it without one too,
    // since a line of output seldom repeats the newline in the same place.
    EXPECT_EQ(logs.redact("key " + sampleKey(7)), "key [скрыто]");
    EXPECT_THAT(engine->snapshot().missingSecrets, ElementsAre(officeID));
}

// Staging stores the new configuration and secrets but leaves the sessions on the old ones. The
// profile is stale because of its networks and the exit because of its key, until the next apply()
// brings them into line.
TEST_F(EngineRequests, StagingLeavesLiveSessionsRunningAndShowsThemAsStale) {
    configure();
    connectInternal();
    connectExit();
    configuration.profiles[0].addresses = {"10.7.0.0/16"};
    SecretsBundle secrets = sampleSecrets();
    secrets.exits[exitID].privateKey = sampleKey(3);
    secrets.internals[uuid(77)] = {"of nobody"};
    EXPECT_EQ(refusal(Request::StageRemote{configuration, secrets}), "");
    EXPECT_EQ(launches(), 2U);
    EXPECT_THAT(engine->snapshot().staleProfiles, ElementsAre(officeID, exitID));
    EXPECT_EQ(machine.routes->pathTo("10.1.0.1"), "ppp0");
    EXPECT_EQ(storedState().configuration, configuration);
    EXPECT_FALSE(storedSecrets().internals.contains(uuid(77)));

    apply();
    EXPECT_THAT(engine->snapshot().staleProfiles, IsEmpty());
    EXPECT_EQ(machine.routes->pathTo("10.7.0.1"), "ppp0");
}

TEST_F(EngineRequests, ReplacingStopsEverythingAndItsDirectSetsTakeEffect) {
    configure();
    connectInternal();
    configuration.directList.addresses = {"77.88.0.0/18"};
    configuration = configuration.foldingLegacyDirectList().value();
    EXPECT_EQ(refusal(Request::ReplaceAll{configuration, sampleSecrets()}), "");
    EXPECT_EQ(takeWatchdogLines().back(),
              "OK | Импорт | настройки заменены: 1 подключений, 1 выходов | все подключения выключены");
    EXPECT_EQ(machine.processes->runningCount(), 0);
    // The expected state names no enabled connections, so replacing must also clear that list on
    // disk; the exit has to be turned on afresh below.
    EXPECT_EQ(storedState(), HelperState{engineView(configuration)});

    connectExit();
    EXPECT_EQ(machine.routes->pathTo("77.88.0.1"), "en0");
}

TEST_F(EngineRequests, ClearingDeletesOnlyTheRotatedFilesOfTheLogThatIsNamed) {
    configure();
    // Gives the connection a live log of its own, which the last check expects to outlast both
    // clearings.
    turnOn(officeID);
    std::string watchdog = logDirectory.path() + "/watchdog.log";
    std::string connection = logDirectory.path() + "/connection-" + officeID.description() + ".log";
    // The logs are in a real directory, not among the fake machine's files, so they are reached
    // through a real file store.
    LocalFileStore disk;
    for (const std::string& log : {watchdog, connection}) disk.write(log + ".1", "old\n", 0644);

    EXPECT_EQ(refusal(Request::ClearLogs{officeID}), "");
    EXPECT_FALSE(disk.exists(connection + ".1"));
    EXPECT_TRUE(disk.exists(watchdog + ".1"));
    EXPECT_EQ(refusal(Request::ClearLogs{}), "");
    EXPECT_FALSE(disk.exists(watchdog + ".1"));
    EXPECT_TRUE(disk.exists(watchdog) && disk.exists(connection));
}

TEST_F(EngineRequests, AFullDiskRefusesEveryChangeButStillLetsASessionStop) {
    configure();
    connectInternal();
    EngineSnapshot before = engine->snapshot();
    machine.files->isFull = true;
    configuration.profiles[0].port = 10443;
    auto refused = StartsWith("Не удалось записать состояние на диск: ");
    for (HelperRequest request : std::vector<HelperRequest>{
             Request::ApplyConfiguration{configuration}, Request::StageRemote{configuration, sampleSecrets()},
             Request::ReplaceAll{configuration, sampleSecrets()}, Request::SetEnabled{exitID, true},
             Request::UpdateSecrets{{password(officeID, "another one")}}}) {
        EXPECT_THAT(refusal(request), refused);
    }
    EXPECT_EQ(engine->snapshot(), before);
    EXPECT_EQ(inside().state.secrets(), sampleSecrets());
    EXPECT_EQ(launches(), 1U);

    // Stopping is refused in words only: the state cannot be saved, but the program ends and its
    // route goes back to en0. Holding the session up until the disk has room would leave the user
    // unable to disconnect.
    EXPECT_THAT(refusal(Request::SetEnabled{officeID, false}), refused);
    EXPECT_EQ(machine.processes->runningCount(), 0);
    EXPECT_EQ(machine.routes->pathTo("10.1.0.1"), "en0");
    EXPECT_THAT(refusal(Request::DisableAll{}), refused);
    EXPECT_THAT(refusal(Request::PrepareUninstall{}), refused);
}

TEST_F(EngineRequests, TheStateIsPutBackWhenItsSecretsCannotBeWritten) {
    configure();
    HelperState before = storedState();
    // Only the secrets file fails, so the state file may already hold the new, empty configuration
    // by then. It must return to its former content, or the two files would describe different
    // configurations.
    machine.files->unwritable = {machine.paths.secretsFile()};
    EXPECT_NE(refusal(Request::ReplaceAll{}), "");
    EXPECT_EQ(storedState(), before);
}

} // namespace
} // namespace nimbrel::test
