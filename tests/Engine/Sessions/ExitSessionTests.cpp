#include "Engine/NetworkView.h"
#include "SessionsFixture.h"

namespace nimbrel::test {
namespace {

constexpr std::string_view anywhere = "8.8.8.8";
constexpr std::string_view server = "203.0.113.9";

class ExitSessions : public SessionsFixture {
public:
    FakeNetworkSettings::Service& wifi() { return (*machine.settings)["Wi-Fi"]; }

    void moveToAnotherNetwork() {
        inside().network.physical->address = ip("192.168.1.77");
        inside().exit.exitNetworkChanged(exitSession());
        queue.runPending();
    }

    /// Both sessions connected, the exit's DNS scoped through a resolver that the file leads to: the office's zones.
    std::vector<DNSDirectZones> connectThroughResolver(FakeExitDNSScoping& scoping) {
        scoping.throughResolver = true;
        machine.settings->reasserts = true;
        apply();
        connectInternal();
        connectExit();
        return {{internalSession().profile.domainNames(), {{ip("10.1.0.53")}, "ppp0"}}};
    }
};

TEST_F(ExitSessions, TakesTrafficDNSAndIPv6AndGivesThemBack) {
    wifi().dns = {"9.9.9.9"};
    machine.network->externalAddress = ip(server);
    sharingNAT->sharedAddresses = {ip("192.168.2.1")};
    apply();
    connectExit();
    EXPECT_EQ(pathTo(anywhere), "utun5");
    EXPECT_EQ(pathTo(server), "en0");
    EXPECT_THAT(wireGuard->peers, ElementsAre(WireGuardPeerConfig{sampleKey(9), "", ip(server), 51820, 25}));
    EXPECT_THAT(wifi().dns, ElementsAre("127.0.0.1"));
    EXPECT_NE(wifi().ipv6, IPv6Setting{});
    EXPECT_EQ(forwarder->upstream, (DNSUpstream{{ip("1.1.1.1")}, "utun5"}));
    EXPECT_EQ(forwarder->sharedAddresses, sharingNAT->sharedAddresses);
    EXPECT_EQ(sharingNAT->interface, "utun5");
    EXPECT_EQ(shown(exitID).externalIPv4, ip(server));

    turnOff(exitID);
    EXPECT_EQ(machine.routes->specs(), FakeMachine().routes->specs());
    EXPECT_THAT(wifi().dns, ElementsAre("9.9.9.9"));
    EXPECT_EQ(wifi().ipv6, IPv6Setting{});
    EXPECT_FALSE(forwarder->isRunning);
    EXPECT_FALSE(sharingNAT->interface);
    EXPECT_TRUE(storedLedger().isEmpty());
}

TEST_F(ExitSessions, WithoutARelayDNSGoesStraightToTheExitsServers) {
    apply();
    auto expectDirect = [&](std::size_t warnings) {
        connectExit();
        EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::direct);
        EXPECT_THAT(wifi().dns, ElementsAre("1.1.1.1"));
        EXPECT_EQ(shown(exitID).warnings.size(), warnings);
        EXPECT_FALSE(forwarder->isRunning);
        turnOff(exitID);
    };
    forwarder->answersLocally = false;
    expectDirect(1);
    forwarder->startFailure = "port 53 is taken";
    expectDirect(1);
    machine.files->write(machine.paths.noDNSProxyFile(), "", 0644);
    expectDirect(0);
}

TEST_F(ExitSessions, WhileTheTunnelIsRebuiltNothingFindsAnotherWay) {
    FakeExitDNSScoping& scoping = machine.settings->scoping.emplace();
    scoping.warning = "mind the search domain";
    apply();
    connectExit();
    EXPECT_EQ(scoping.scopedInterface, "utun5");

    wireGuard->program->exit(2);
    queue.runPending();
    EXPECT_EQ(shown(exitID).status, reconnecting);
    EXPECT_EQ(pathTo(anywhere), "reject");
    EXPECT_TRUE(scoping.isProtecting);
    EXPECT_TRUE(forwarder->isRunning);
    EXPECT_EQ(forwarder->upstream, std::nullopt);

    queue.advance(2.1);
    EXPECT_EQ(shown(exitID).status, connected);
    EXPECT_EQ(pathTo(anywhere), "utun5");
    EXPECT_THAT(shown(exitID).warnings, ElementsAre("mind the search domain"));
}

TEST_F(ExitSessions, TheScopedDNSIsSettledAndLoggedBeforeTheExitIsConnected) {
    FakeExitDNSScoping& scoping = machine.settings->scoping.emplace();
    apply();
    turnOn(exitID);
    queue.advance(0.01);
    EXPECT_THAT(scoping.steps, ElementsAre("start utun5", "settle utun5"));
    EXPECT_THAT(takeWatchdogLines(), testing::Contains(HasSubstr("scoped to utun5")));
    queue.advance(1);
    EXPECT_EQ(shown(exitID).status, connected);
    EXPECT_THAT(scoping.steps, testing::SizeIs(2)) << "a connect scopes once";
}

/// While the resolver is away the file names the relay, which sends the sessions' domains where the resolver would,
/// from before the file changes until a while after it leads to the resolver again.
TEST_F(ExitSessions, WhileTheResolverIsAwayTheRelaySendsTheSessionsDomainsToTheirOwnDNS) {
    FakeExitDNSScoping& scoping = machine.settings->scoping.emplace();
    std::vector<DNSDirectZones> office = connectThroughResolver(scoping);
    std::vector<DNSDirectZones> atStart;
    scoping.onStart = [&] { atStart = forwarder->sessionZones; };
    ASSERT_THAT(office.front().zones, testing::Not(IsEmpty()));
    EXPECT_THAT(forwarder->sessionZones, IsEmpty());

    scoping.resolverIsAway = true;
    engine->networkChanged();
    queue.runPending();
    EXPECT_EQ(atStart, office);
    EXPECT_EQ(forwarder->sessionZones, office);

    scoping.resolverIsAway = false;
    engine->networkChanged();
    queue.runPending();
    EXPECT_EQ(atStart, office) << "until the file leads to the resolver again";
    engine->networkChanged();
    queue.runPending();
    EXPECT_EQ(forwarder->sessionZones, office) << "for a program that read the file just before";
    queue.advance(6);
    EXPECT_THAT(forwarder->sessionZones, IsEmpty());
    engine->networkChanged();
    queue.runPending();
    EXPECT_THAT(forwarder->sessionZones, IsEmpty()) << "once the file has led to the resolver for a while";

    // A session that is coming back has its names held, as resolved would.
    scoping.resolverIsAway = true;
    internalSession().resolverDNS.reset();
    engine->networkChanged();
    queue.runPending();
    EXPECT_EQ(forwarder->sessionZones, (std::vector<DNSDirectZones>{{office.front().zones, {}}}));
    turnOff(exitID);
    EXPECT_THAT(forwarder->sessionZones, IsEmpty());
}

/// The resolver may go or come back between a question of the engine and the scoping's own look, as under a heavy
/// load: whatever the scoping finds, the relay has the sessions' domains before the file changes, and keeps them
/// while the file names it.
TEST_F(ExitSessions, TheRelaysDomainsFollowWhatTheScopingFindsOfTheResolver) {
    FakeExitDNSScoping& scoping = machine.settings->scoping.emplace();
    std::vector<DNSDirectZones> office = connectThroughResolver(scoping);
    for (bool away : {true, false}) {
        std::vector<DNSDirectZones> atStart;
        scoping.onStart = [&, away] {
            atStart = forwarder->sessionZones;
            scoping.resolverIsAway = away;
        };
        engine->networkChanged();
        queue.runPending();
        EXPECT_EQ(atStart, office) << "the resolver " << (away ? "went" : "came back") << " meanwhile";
        EXPECT_EQ(forwarder->sessionZones, office)
            << "the file named the relay " << (away ? "since" : "until") << " then";
    }
    queue.advance(6);
    EXPECT_THAT(forwarder->sessionZones, IsEmpty());
}

/// A session switched off and on again has its names refused from the "on" answer until it is connected, by the relay
/// while the file names it and on the system's hold beside: neither asks the exit's DNS meanwhile.
TEST_F(ExitSessions, ASessionsNamesAreRefusedFromItsStartUntilItIsConnected) {
    FakeExitDNSScoping& scoping = machine.settings->scoping.emplace();
    std::vector<DNSDirectZones> office = connectThroughResolver(scoping);
    const std::vector<DomainName>& domains = office.front().zones;
    std::vector<DNSDirectZones> refused{{domains, {}}};
    for (bool fileNamesTheRelay : {false, true}) {
        SCOPED_TRACE(fileNamesTheRelay);
        scoping.resolverIsAway = fileNamesTheRelay;
        engine->networkChanged();
        queue.runPending();
        turnOff(officeID);
        EXPECT_THAT(machine.splitDNS->heldOver, IsEmpty());
        turnOn(officeID);
        EXPECT_EQ(shown(officeID).status, connecting);
        EXPECT_THAT(machine.splitDNS->heldOver, testing::ElementsAreArray(domains));
        EXPECT_EQ(forwarder->sessionZones, fileNamesTheRelay ? refused : std::vector<DNSDirectZones>());

        bringUpTunnel(officeID);
        queue.advance(1);
        EXPECT_EQ(shown(officeID).status, connected);
        EXPECT_THAT(machine.splitDNS->heldOver, IsEmpty());
        EXPECT_EQ(machine.splitDNS->entries.at(domains.front()).link, "ppp0");
        EXPECT_EQ(forwarder->sessionZones, fileNamesTheRelay ? office : std::vector<DNSDirectZones>());
    }
}

TEST_F(ExitSessions, NamesAreFencedBeforeTheExitIsAnsweredOn) {
    apply();
    turnOn(exitID);
    EXPECT_EQ(shown(exitID).status, connecting);
    EXPECT_THAT(wifi().dns, ElementsAre("127.0.0.1")) << "before the tunnel's interface is there";
    turnOff(exitID);

    FakeExitDNSScoping& scoping = machine.settings->scoping.emplace();
    turnOn(exitID);
    EXPECT_TRUE(scoping.isProtecting);
    queue.advance(1);
    EXPECT_EQ(shown(exitID).status, connected);
    EXPECT_EQ(scoping.scopedInterface, "utun5");
    turnOff(exitID);

    vps().checkOverrides.set(CheckKind::blackhole, CheckOverride::off);
    apply();
    turnOn(exitID);
    EXPECT_FALSE(scoping.isProtecting) << "what the exit would carry goes straight out meanwhile, and so do names";
}

TEST_F(ExitSessions, GuestsShareTheExitBeforeItsRoutesAndAFailedNATIsToldAndTriedAgain) {
    apply();
    // A guest's connection that enters the tunnel untranslated stays untranslated.
    std::vector<std::optional<std::string>> translatingAtEachTunnelRoute;
    machine.routes->fault = [&](FakeRoutes::Change change, const RouteSpec& spec) -> std::optional<std::string> {
        if (change == FakeRoutes::Change::add && spec.target == RouteSpec::Target(RouteSpec::Interface{"utun5"}))
            translatingAtEachTunnelRoute.push_back(sharingNAT->interface);
        return std::nullopt;
    };
    wireGuard->serverAnswers = false;
    turnOn(exitID);
    queue.advance(1);
    EXPECT_EQ(pathTo(anywhere), "utun5");
    EXPECT_EQ(shown(exitID).status, connecting);
    EXPECT_THAT(translatingAtEachTunnelRoute, testing::Not(IsEmpty()));
    EXPECT_THAT(translatingAtEachTunnelRoute, testing::Each(Optional(std::string("utun5"))));
    machine.routes->fault = nullptr;

    wireGuard->serverAnswers = true;
    queue.advance(1);
    EXPECT_EQ(shown(exitID).status, connected);
    EXPECT_EQ(sharingNAT->interface, "utun5");
    EXPECT_EQ(sharingNAT->mss, wireGuard->interfaceConfig.mtu - 40);
    turnOff(exitID);
    EXPECT_FALSE(sharingNAT->interface);

    sharingNAT->failure = "nft: no such file";
    connectExit();
    EXPECT_FALSE(sharingNAT->interface);
    EXPECT_THAT(connectionLog(exitID), HasSubstr("Vodevov: NAT для общих сетей не поставлен: nft: no such file"));
    sharingNAT->failure.reset();
    moveToAnotherNetwork();
    EXPECT_EQ(shown(exitID).status, connected);
    EXPECT_EQ(sharingNAT->interface, "utun5");
}

TEST_F(ExitSessions, TheWatchdogPutsBackASharingNATThatAnotherProgramRemoved) {
    apply();
    connectExit();
    auto told = [&] {
        return std::ranges::count(mapped(watchdogRecords(), &WatchdogRecord::result),
                                  "NAT для общих сетей снят другой программой");
    };
    inside().watchdog.tick();
    EXPECT_EQ(told(), 0);

    sharingNAT->interface.reset();
    inside().watchdog.tick();
    EXPECT_EQ(sharingNAT->interface, "utun5");
    inside().watchdog.tick();
    EXPECT_EQ(told(), 1);
    queue.advance(RouteLossEpisode::quiet);

    // A program that keeps flushing the packet filter: each is heard, and answered before the next tick.
    for (int flush = 0; flush < 75; ++flush) {
        sharingNAT->interface.reset();
        inside().watchdog.repairLostRoutes({.packetFilterChanged = true});
        EXPECT_EQ(sharingNAT->interface, "utun5");
        queue.advance(0.4);
    }
    EXPECT_EQ(told(), 2) << "one record for the episode";

    // One that cannot be put back is tried again at each tick, and told of once more.
    sharingNAT->failure = "nft: busy";
    sharingNAT->interface.reset();
    inside().watchdog.repairLostRoutes({.packetFilterChanged = true});
    for (int tick = 0; tick < 3; ++tick) inside().watchdog.tick();
    EXPECT_FALSE(sharingNAT->interface);
    EXPECT_EQ(told(), 3);
    sharingNAT->failure.reset();
    inside().watchdog.tick();
    EXPECT_EQ(sharingNAT->interface, "utun5");
    EXPECT_EQ(told(), 4) << "and once it is back";
}

TEST_F(ExitSessions, AHardRestartAndASwitchRefuseTrafficBeforeTheProgramIsStopped) {
    configuration.exits.push_back(sampleExit(10));
    apply();
    connectExit();
    expectRejectRoutesBeforeTheEndOf(*wireGuard->program);
    inside().exit.hardRestartExit(exitSession());
    EXPECT_EQ(pathTo(anywhere), "reject");
    queue.advance(5.1);
    EXPECT_EQ(shown(exitID).status, connected);

    auto first = wireGuard->program;
    expectRejectRoutesBeforeTheEndOf(*first);
    machine.settings->changes.clear();
    wireGuard->interface = "utun6";
    turnOn(uuid(10));
    EXPECT_EQ(pathTo(anywhere), "reject");
    EXPECT_TRUE(first->wasTerminated);
    queue.advance(0.1);
    EXPECT_EQ(pathTo(anywhere), "utun6");
    EXPECT_THAT(machine.settings->changes, IsEmpty());
}

TEST_F(ExitSessions, AStartThatFailsHoldsTrafficAndIsRetried) {
    apply();
    machine.processes->failsWith = ENOENT;
    turnOn(exitID);
    auto expectHeld = [&](const std::string& detail) {
        EXPECT_THAT(shown(exitID).detail, Optional(HasSubstr(detail)));
        EXPECT_EQ(pathTo(anywhere), "reject");
        EXPECT_NE(wifi().ipv6, IPv6Setting{});
        EXPECT_EQ(machine.processes->runningCount(), 0);
    };
    expectHeld("не запустился");

    machine.processes->failsWith = 0;
    wireGuard->interface.reset();
    queue.advance(2 + 11.5);
    expectHeld("не создал интерфейс");

    wireGuard->interface = "utun5";
    wireGuard->failure = {"errno=-22"};
    queue.advance(5);
    expectHeld("errno=-22");

    wireGuard->failure.reset();
    queue.advance(15);
    EXPECT_EQ(shown(exitID).status, connected);
    EXPECT_EQ(shown(exitID).attempts, 0);
}

TEST_F(ExitSessions, AConflictReleasesTrafficAndSettings) {
    apply();
    connectExit();
    inside().exit.exitConflict(exitSession(), "a reason");
    queue.advance(600);
    EXPECT_EQ(shown(exitID).status, foreignVPNConflict);
    EXPECT_EQ(pathTo(anywhere), "en0");
    EXPECT_TRUE(storedLedger().isEmpty());

    machine.routes->put(route("0.0.0.0/1", "utun9"));
    machine.routes->put(route("128.0.0.0/1", "utun9"));
    turnOn(exitID);
    EXPECT_THAT(shown(exitID).detail, Optional(HasSubstr("utun9")));
    EXPECT_EQ(launches(), 1);
}

TEST_F(ExitSessions, ASoftRecoveryKeepsTheProgramAndFollowsAServerThatMoved) {
    vps().endpointHost = "vps.example";
    machine.network->names["vps.example"] = {ip(server)};
    apply();
    connectExit();
    auto since = shown(exitID).connectedSince;
    machine.network->names["vps.example"] = {ip("203.0.113.10")};
    EXPECT_EQ(inside().exit.recoverExit(exitSession()), "мягкое переподключение через 2 с, попытка 1");
    queue.advance(2);
    EXPECT_EQ(wireGuard->peers.back().endpoint, ip("203.0.113.10"));
    EXPECT_EQ(pathTo("203.0.113.10"), "en0");
    EXPECT_EQ(shown(exitID).connectedSince, since);
    EXPECT_EQ(launches(), 1);

    configuration.watchdog.recoveryAction = RecoveryAction::hard;
    apply();
    EXPECT_EQ(inside().exit.recoverExit(exitSession()), "жёсткий перезапуск через 2 с, попытка 1");
    queue.advance(2.1);
    EXPECT_EQ(launches(), 2);
}

TEST_F(ExitSessions, AMaskedExitGoesThroughARelayThatIsRebuiltOnANewNetwork) {
    struct Relay final : MaskRelaying {
        std::uint16_t start(IPv4Address, std::uint16_t) override { return 40000; }
        void stop() override { stopped = true; }
        bool stopped = false;
    };
    std::vector<std::shared_ptr<Relay>> relays;
    vps().mask = true;
    apply();
    inside().exit.makeMask = [&] { return relays.emplace_back(std::make_shared<Relay>()); };
    connectExit();
    EXPECT_EQ(wireGuard->peers.back().endpoint, ip("127.0.0.1"));
    EXPECT_EQ(wireGuard->peers.back().port, 40000);
    EXPECT_THAT(shown(exitID).warnings, ElementsAre(HasSubstr("Маскировка")));

    moveToAnotherNetwork();
    ASSERT_EQ(relays.size(), 2);
    EXPECT_TRUE(relays[0]->stopped);
    EXPECT_FALSE(relays[1]->stopped);
    turnOff(exitID);
    EXPECT_TRUE(relays[1]->stopped);
}

TEST_F(ExitSessions, TheMTUIsWhatThePathCarriesAndNeverAboveTheProfiles) {
    struct Case {
        int path;
        std::set<IPv4Address> silent;
        int mtu;
    };
    apply();
    for (const Case& each : std::vector<Case>{{9000, {}, 1420},
                                              {1479, {}, 1419},
                                              {1280, {}, 1220},
                                              {1301, {ip(server)}, 1301},
                                              {1301, {ip(server), ip("1.1.1.1")}, 1420},
                                              {500, {}, 1420}}) {
        machine.network->pathMTU = each.path;
        machine.network->silent = each.silent;
        connectExit();
        EXPECT_EQ(wireGuard->interfaceConfig.mtu, each.mtu) << each.path;
        EXPECT_EQ(sharingNAT->mss, each.mtu - 40);
        turnOff(exitID);
    }
}

TEST_F(ExitSessions, TheMTUIsMeasuredAgainAfterTenMinutesAndOnANewNetwork) {
    machine.network->pathMTU = 1400;
    apply();
    connectExit();
    auto mtuAfter = [&](Seconds time) {
        queue.advance(time);
        inside().exit.checkExitMTU(exitSession());
        queue.runPending();
        return wireGuard->interfaceConfig.mtu;
    };
    machine.network->pathMTU = 1450;
    EXPECT_EQ(mtuAfter(599), 1340);
    EXPECT_EQ(mtuAfter(1), 1390);

    machine.network->deadInterfaces = {"en0", "utun5"};
    inside().exit.hardRestartExit(exitSession());
    EXPECT_EQ(mtuAfter(1), 1390) << "the same path starts with what was measured on it";
    moveToAnotherNetwork();
    EXPECT_EQ(wireGuard->interfaceConfig.mtu, 1420);
}

} // namespace
} // namespace nimbrel::test
