/*
 * Tests the upkeep that keeps the system in line with the sessions: routes, resolver entries,
 * proxy bypass, ledger, logs and snapshots. The fixture sets sessions to connected by writing
 * their fields, then a test calls one upkeep part and compares the fake machine with what that
 * state demands. Sessions are held by reference, so a test can change a field and call the same
 * part again to see just the difference. The tests at the end need no engine: they check name
 * lookups on a fake probe, and the verdict on tunnel traffic from plain numbers.
 */
#include "Engine/LedgerFile.h"
#include "Engine/NameLookups.h"
#include "Engine/NetworkView.h"
#include "Engine/ProxyBypassUpkeep.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/Switchboard.h"
#include "Engine/TunnelTraffic.h"
#include "Engine/WatchdogLog.h"
#include "support/Engine/EngineFixture.h"
#include "support/ThreadShortage.h"

namespace nimbrel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

/// Sessions are put into their states by hand here, so that nothing but the upkeep under test acts.
struct EngineUpkeep : EngineFixture {
    // Adds a second profile and a direct list for the tests to share, then discards the log lines
    // of the setup so that later checks see only their own.
    EngineUpkeep() {
        configuration.profiles.push_back(sampleProfile(2));
        configuration.directList = {{"77.88.0.0/18"}, {"direct.example"}};
        configure(configuration);
        takeWatchdogLines();
    }

    // The pointer from the switchboard is used unchecked, so `id` has to be in the configuration;
    // the constructor added the profile for uuid(2). Each session needs its own interface name, or
    // the paths of two profiles could not be told apart.
    InternalSession& internalUp(UUID id = officeID, const std::string& interface = "ppp0") {
        InternalSession& session = *inside().switchboard.prepareInternal(id, StartMode::manual);
        markUp(session);
        session.tunnelInterface = interface;
        session.resolverDNS = session.effectiveDNS();
        return session;
    }

    ExitSession& exitUp() {
        ExitSession& session = *inside().switchboard.prepareExit(exitID, StartMode::manual);
        markUp(session);
        session.utun = "utun5";
        return session;
    }

    // Sets what a real start would have reached. Status and routesActive are separate: a test
    // below clears only the latter on the exit and gets its traffic refused.
    void markUp(Session& session) {
        inside().state.switches.enabledIDs.insert(session.id);
        session.status = ConnectionStatus::connected;
        session.phase = SessionPhase::running;
        session.routesActive = true;
    }

    // Writing a session's field publishes nothing by itself, so the snapshot is made anew before
    // it is read.
    SessionSnapshot published(UUID id) {
        inside().snapshots.publish();
        return shown(id);
    }

    NimbrelConfiguration configuration = sampleConfiguration();
    FakeSplitDNS& splitDNS = *machine.splitDNS;
    const DomainName corp = domain("corp1.example");
};

TEST_F(EngineUpkeep, RoutesFollowTheStateOfEachSession) {
    InternalSession& office = internalUp();
    office.serverAddress = ip("198.51.100.1");
    ExitSession& exit = exitUp();
    // Reconciles first, then asks for one address of each kind: the office network, its gateway,
    // the direct list and everything else.
    auto paths = [&] {
        inside().routes.reconcile();
        return mapped(std::array{"10.1.0.1", "198.51.100.1", "77.88.0.1", "8.8.8.8"},
                      [&](auto address) { return machine.routes->pathTo(address); });
    };
    EXPECT_THAT(paths(), ElementsAre("ppp0", "en0", "en0", "utun5"));
    EXPECT_THAT(connectionLog(officeID), HasSubstr("маршрут 10.1.0.0/16 → ppp0 поставлен (адрес профиля)"));
    EXPECT_THAT(connectionLog(exitID), HasSubstr("маршрут 0.0.0.0/1 → utun5 поставлен (выход)"));

    office.status = ConnectionStatus::authFailed;
    exit.routesActive = false;
    // The failed login withdraws the office's routes, including the one to its gateway, which now
    // falls under the exit's refusal like 8.8.8.8. The direct list keeps its own way out.
    EXPECT_THAT(paths(), ElementsAre("reject", "reject", "en0", "reject"));
    // With the blackhole check off for the office and a foreign VPN conflict on the exit, neither
    // refuses traffic any more, so all four addresses take the physical interface.
    office.profile.checkOverrides.set(CheckKind::blackhole, CheckOverride::off);
    exit.status = ConnectionStatus::foreignVPNConflict;
    EXPECT_THAT(paths(), testing::Each("en0"));
}

TEST_F(EngineUpkeep, TheLedgerIsWrittenWhenItsRoutesChangeAndOnlyThen) {
    // Both wanted routes are already in the table, so reconciling changes nothing there. They
    // still have to be recorded in the ledger, or they could not be recognised as ours later.
    machine.routes->put(route("10.1.0.0/16", "ppp0"));
    machine.routes->put(route("10.1.0.53", "ppp0"));
    internalUp();
    EXPECT_FALSE(inside().routes.reconcile().changed());
    EXPECT_EQ(storedLedger().routes.size(), 2U);
    machine.files->writes.clear();
    inside().routes.reconcile(nullptr, anyPurpose);
    EXPECT_THAT(machine.files->writes, IsEmpty());

    machine.files->isFull = true;
    exitUp();
    inside().routes.reconcile();
    // The second failure to write is the same trouble again and must add no second log line.
    inside().routes.reconcile();
    EXPECT_THAT(takeWatchdogLines(), ElementsAre(StartsWith("FAILED | Восстановление | ledger.json не записан: ")));
    machine.files->isFull = false;
    // No route changes in this call, but the ledger on the disk is behind since the failed write,
    // so it has to be written now.
    inside().routes.reconcile();
    EXPECT_THAT(storedLedger().routes, Contains(route("0.0.0.0/1", "utun5")));
}

TEST_F(EngineUpkeep, NotesAndRoutesThatWillNotGoAreLoggedOnce) {
    InternalSession& office = internalUp();
    // A link-local network is never routed into the tunnel; it is skipped with a note. Three calls
    // see it, but the note appears once.
    office.profile.addresses = {"169.254.0.0/16"};
    inside().routes.reconcile();
    machine.routes->fault = [](FakeRoutes::Change, const RouteSpec&) { return "refused"; };
    office.profile.dnsServer.clear();
    inside().routes.reconcile();
    inside().routes.reconcile();
    EXPECT_THAT(takeWatchdogLines(),
                ElementsAre("OK | Маршруты | 169.254.0.0/16 («Office 1») пропущен: служебный адрес | ничего",
                            StartsWith("FAILED | Маршруты | маршрут 10.1.0.53 → ppp0 не снялся: refused | ")));
    // The session no longer names ppp0, but the route that could not be removed is still on it, so
    // the interface still counts as ours.
    office.tunnelInterface.reset();
    EXPECT_THAT(inside().network.ourInterfaces(), ElementsAre("ppp0"));
}

TEST_F(EngineUpkeep, ConnectionsAreClosedOnThePathThatTheirDestinationLeft) {
    exitUp();
    inside().routes.reconcile();
    // Drops the resets caused by the setup, so only those of the new configuration are compared.
    machine.connectionReset->calls.take();
    configuration.directList.addresses = {"5.255.0.0/16"};
    // A failed reset does not refuse the new configuration; it appears only in the connection log.
    machine.connectionReset->failure = "no ss";
    EXPECT_EQ(refusal(Request::ApplyConfiguration{configuration}), "");
    EXPECT_THAT(machine.connectionReset->calls.take(),
                ElementsAre(testing::FieldsAre(ip("10.66.66.2"), ElementsAre(net("5.255.0.0/16"))),
                            testing::FieldsAre(ip("192.168.1.10"), ElementsAre(net("77.88.0.0/18")))));
    EXPECT_THAT(connectionLog(exitID), HasSubstr("не закрылись: no ss"));
}

// Both names go to the second profile, although the first one and the direct list claim one each.
// When its login fails, each name falls to the next claimant: the first profile, and the physical
// DNS on en0. In relay mode the exit needs no separate entry for the direct list.
TEST_F(EngineUpkeep, TheLaterProfileOwnsADomainAndTheDirectListComesLast) {
    internalUp().profile.domains = {"both.example"};
    internalUp(uuid(2), "ppp1").profile.domains = {"both.example", "direct.example"};
    ExitSession& exit = exitUp();
    inside().resolvers.applyResolvers();
    for (auto name : {"both.example", "direct.example"}) {
        EXPECT_EQ(splitDNS.entries.at(domain(name)),
                  (SplitDNSEntry{domain(name), {ip("10.2.0.53")}, ResolverOwner::profile(uuid(2)), "ppp1", true}));
    }

    internalSession(uuid(2)).status = ConnectionStatus::authFailed;
    EXPECT_THAT(inside().resolvers.applyResolvers().written,
                ElementsAre(SplitDNSEntry{domain("both.example"), {ip("10.1.0.53")}, {officeID}, "ppp0", true},
                            SplitDNSEntry{domain("direct.example"), {ip("192.168.1.1")}, {}, "en0"}));
    exit.dnsMode = ExitDNSMode::relay;
    EXPECT_THAT(inside().resolvers.applyResolvers().removed, ElementsAre(domain("direct.example")));
}

TEST_F(EngineUpkeep, ADriftedResolverIsRepairedOnlyWhenVerified) {
    // The predicate decides whose entries are compared with the system. Answering false still lets
    // a new entry be written, but an entry that vanished later goes unnoticed until a call with
    // the default predicate.
    auto never = [](const ResolverOwner&) { return false; };
    internalUp();
    EXPECT_EQ(inside().resolvers.applyResolvers(never).written.size(), 1U);
    EXPECT_THAT(inside().resolvers.applyResolvers().written, IsEmpty());
    splitDNS.entries.clear();
    EXPECT_THAT(inside().resolvers.applyResolvers(never).written, IsEmpty());
    EXPECT_EQ(inside().resolvers.applyResolvers().written.size(), 1U);
}

TEST_F(EngineUpkeep, AResolverThatIsNotInPlaceIsReportedAsBlocked) {
    internalUp();
    // Each pass puts the name under one obstacle: a foreign entry, one that cannot be written, one
    // lost in a batch. Clearing the set at the end keeps the next pass to a single cause.
    for (auto* obstacle : {&splitDNS.foreign, &splitDNS.unwritable, &splitDNS.lostInBatch}) {
        *obstacle = {corp};
        ResolverResult result = inside().resolvers.applyResolvers();
        EXPECT_THAT(result.blocked, ElementsAre("/etc/resolver/corp1.example"));
        EXPECT_THAT(result.written, IsEmpty());
        EXPECT_THAT(splitDNS.entries, IsEmpty());
        obstacle->clear();
    }
    EXPECT_EQ(connectionLog(officeID), "");
    // Three passes give two lines: the foreign entry is reported in the result but not logged as a
    // failure.
    EXPECT_THAT(takeWatchdogLines(), ElementsAre(HasSubstr("cannot write"), HasSubstr("not taken")));
}

TEST_F(EngineUpkeep, UnavailableSplitDNSIsShownWithoutHidingAnotherWarning) {
    internalUp();
    internalUp(uuid(2), "ppp1").dnsWarning = "another";
    // The last value is an empty optional, meaning split DNS works again: the first profile's
    // warning has to disappear and the entries come back. The second profile keeps its own warning
    // throughout.
    for (auto reason : {std::optional<std::string>("no resolved"), {"bypassed"}, {}}) {
        splitDNS.unavailable = reason;
        inside().resolvers.applyResolvers();
        EXPECT_EQ(published(officeID).detail, reason);
        EXPECT_EQ(published(uuid(2)).detail, "another");
        EXPECT_EQ(splitDNS.entries.empty(), reason.has_value());
    }
}

TEST_F(EngineUpkeep, TheProxyBypassIsRecheckedEveryTenMinutesAndItsTroublesAreFailures) {
    auto& wifi = (*machine.settings)["Wi-Fi"];
    machine.settings->hasEffectiveProxy = true;
    internalUp();
    inside().proxyBypass.updateProxyBypass(Refresh::whenDue);
    // Forces a second check at once. The trouble is unchanged, so the two calls together log one
    // line.
    inside().proxyBypass.updateProxyBypass(Refresh::now);
    EXPECT_THAT(takeWatchdogLines(), ElementsAre(StartsWith("FAILED | Прокси | Системный прокси")));

    wifi.proxy.web = wifi.refusesChanges = true;
    // The check is due 600 s after the last one: at 599 s the refused change is not even tried,
    // and one second later it is.
    queue.clock.advance(599);
    inside().proxyBypass.updateProxyBypass(Refresh::whenDue);
    EXPECT_THAT(takeWatchdogLines(), IsEmpty());
    queue.clock.advance(1);
    inside().proxyBypass.updateProxyBypass(Refresh::whenDue);
    EXPECT_THAT(takeWatchdogLines(), ElementsAre(StartsWith("FAILED | Прокси | не удалось изменить")));
    EXPECT_FALSE(inside().proxyBypass.warning());

    wifi.refusesChanges = false;
    // The exit adds the direct list to the wanted entries. A changed list is acted on at once, so
    // this call works although no time has passed.
    exitUp();
    inside().proxyBypass.updateProxyBypass(Refresh::whenDue);
    EXPECT_THAT(wifi.bypass, ElementsAre("corp1.example", "*.corp1.example", "direct.example", "*.direct.example"));
}

TEST_F(EngineUpkeep, ThePhysicalDNSIsNeverTheExitsOrALoopback) {
    NetworkView& network = inside().network;
    network.physical->dnsServers = {ip("127.0.0.1"), ip("1.1.1.1"), ip("9.9.9.9")};
    network.physical->dhcpDNSServers = {ip("192.168.1.53")};
    ExitSession& exit = exitUp();
    EXPECT_THAT(network.physicalDNS(), ElementsAre(ip("9.9.9.9")));
    exit.systemApplied = true;
    EXPECT_THAT(network.physicalDNS(), ElementsAre(ip("192.168.1.53")));
    network.physical->dhcpDNSServers = {ip("127.0.0.53")};
    EXPECT_THAT(network.physicalDNS(), ElementsAre(ip("192.168.1.1")));
    inside().ledger.contents().dnsBackup["Wi-Fi"] = {"fd00::1", "8.8.4.4"};
    EXPECT_THAT(network.physicalDNS(), ElementsAre(ip("8.8.4.4")));
}

TEST_F(EngineUpkeep, AServersNameIsResolvedOnThePhysicalInterface) {
    NetworkView& network = inside().network;
    network.physical->dnsServers = {ip("9.9.9.1"), ip("9.9.9.2"), ip("9.9.9.3"), ip("9.9.9.4")};
    machine.network->names["vpn.example"] = {ip("198.51.100.7")};
    // The first two servers stay silent, so the third must be the last one asked. The expected
    // query also shows that the blanks around the name were removed.
    machine.network->silent = {ip("9.9.9.1"), ip("9.9.9.2")};
    EXPECT_EQ(network.resolveViaPhysical(" vpn.example "), ip("198.51.100.7"));
    EXPECT_EQ(machine.network->queries.take().back(), (FakeNetworkProbe::Query{"vpn.example", ip("9.9.9.3"), "en0"}));
    EXPECT_EQ(network.resolveViaPhysical("gone.example").error(), "имя gone.example не найдено");
    // Now the first three are silent. The fourth would answer but is not asked, so the lookup
    // fails, with a different error from that of a name which does not exist.
    machine.network->silent.insert(ip("9.9.9.3"));
    EXPECT_EQ(network.resolveViaPhysical("vpn.example").error(), "DNS физической сети не ответил на vpn.example");
    network.physical.reset();
    // A literal address needs no lookup, so it works even without a physical network.
    EXPECT_EQ(network.resolveViaPhysical("198.51.100.8"), ip("198.51.100.8"));
    EXPECT_EQ(network.resolveViaPhysical("vpn.example").error(), "нет физической сети (Wi-Fi или Ethernet)");
}

TEST_F(EngineUpkeep, AProfilesDomainsAreLookedUpInItsTunnelWhenDue) {
    InternalSession& office = internalUp();
    office.profile.domains = {"corp1.example", "b.example", "gone.example"};
    machine.network->names = {{"corp1.example", {ip("10.0.0.3"), ip("10.0.0.2")}},
                              {"b.example", {ip("10.0.0.1"), ip("10.0.0.2")}}};
    inside().network.refreshInternalDomains(office, Refresh::whenDue);
    // The second call is not yet due, so the three queries counted below are one for each name.
    inside().network.refreshInternalDomains(office, Refresh::whenDue);
    auto queries = machine.network->queries.take();
    EXPECT_EQ(queries.size(), 3U);
    EXPECT_THAT(queries, Contains(FakeNetworkProbe::Query{"b.example", ip("10.1.0.53"), "ppp0"}));
    EXPECT_THAT(connectionLog(officeID), HasSubstr("gone.example через 10.1.0.53: "));
    EXPECT_THAT(connectionLog(officeID), HasSubstr("адреса доменов: 10.0.0.2, 10.0.0.3, 10.0.0.1"));
    EXPECT_THAT(published(officeID).domains,
                ElementsAre(DomainStatus{"corp1.example", {ip("10.0.0.2"), ip("10.0.0.3")}}));
}

TEST_F(EngineUpkeep, WhatBelongsToAConnectionIsShownOnlyWhileConnected) {
    InternalSession& office = internalUp();
    office.uptime.markConnected(queue.clock.now());
    office.ping = Ping::Reply{12};
    office.trafficBaseline = InterfaceTraffic{};
    EXPECT_EQ(published(officeID).gateway, ip("10.1.0.53"));
    office.profile.dnsServer = "8.8.8.8";
    SessionSnapshot expected{.id = officeID,
                             .enabled = true,
                             .status = ConnectionStatus::reconnecting,
                             .interface = "ppp0",
                             .dnsServer = ip("8.8.8.8"),
                             .domains = {{"corp1.example"}}};
    // The session still holds its uptime, ping and traffic baseline, but while it is reconnecting
    // the snapshot must leave them out. They reappear when the status goes back.
    office.status = expected.status;
    EXPECT_EQ(published(officeID), expected);

    office.status = expected.status = ConnectionStatus::connected;
    expected.connectedSince = queue.clock.now();
    expected.ping = office.ping;
    expected.gateway = ip("10.1.0.1");
    expected.awaitingTraffic = true;
    EXPECT_EQ(published(officeID), expected);
    EXPECT_EQ(published(uuid(2)), SessionSnapshot{.id = uuid(2)});
}

TEST_F(EngineUpkeep, AnUnchangedCheckResultIsLoggedOnceInFiveMinutes) {
    auto linesAfter = [&](Seconds time, LogVerdict verdict, UUID id = officeID) {
        // Moves the clock first and reports afterwards, so each time below is the gap since the
        // previous report.
        queue.clock.advance(time);
        inside().watchdogLog.report(id, ProfileKind::internal, CheckKind::process, verdict, "result", "action");
        return takeWatchdogLines().size();
    };
    EXPECT_EQ(linesAfter(0, LogVerdict::failed), 1U);
    // Suppressed at 299 s, logged at 300 s: the five minutes run from the last line written, not
    // from the last report. A changed verdict is logged at once, in both directions, and another
    // id has a record of its own.
    EXPECT_EQ(linesAfter(299, LogVerdict::failed), 0U);
    EXPECT_EQ(linesAfter(1, LogVerdict::failed), 1U);
    EXPECT_EQ(linesAfter(0, LogVerdict::ok), 1U);
    EXPECT_EQ(linesAfter(0, LogVerdict::failed), 1U);
    EXPECT_EQ(watchdogRecords().back().profileName, "Office 1");
    EXPECT_EQ(linesAfter(0, LogVerdict::failed, uuid(77)), 1U);
    EXPECT_EQ(watchdogRecords().back().profileName, "—");
}

TEST(NameLookups, FallBackToLaterServersAndKeepTheOrderOfTheNames) {
    auto network = std::make_shared<FakeNetworkProbe>();
    network->silent = {ip("9.9.9.1")};
    NameLookups lookups{network, {ip("9.9.9.1"), ip("9.9.9.2")}};
    std::vector<DomainName> names;
    // The names run from n40 down to n1, so results that were sorted, or given in order of
    // completion, would not match.
    for (int number = 40; number > 0; --number) names.push_back(domain("n" + std::to_string(number) + ".example"));
    for (const auto& results : {lookups.lookupAll(names), lookups.lookupWithin(60, names, 16)}) {
        EXPECT_EQ(mapped(results, &NamedLookup::first), names);
        for (const auto& [name, lookup] : results) {
            EXPECT_EQ(std::pair(lookup.name, lookup.server), std::pair(name.value(), ip("9.9.9.2")));
        }
    }
}

TEST(NameLookups, DoNotWaitPastTheirBudget) {
    // The probe is shared because the call gives up on workers that are still blocked; their own
    // references keep it alive until they finish.
    auto network = std::make_shared<FakeNetworkProbe>();
    std::vector names(40, domain("stuck.example"));
    // Every lookup notes its query first, so none gets anywhere while this lock is held.
    network->queries.withLock(
        [&](auto&) { EXPECT_THAT((NameLookups{network, {ip("9.9.9.9")}}.lookupWithin(0.01, names, 4)), IsEmpty()); });
    while (network.use_count() > 1) std::this_thread::yield();
    // Read only after the workers have released the probe, so the count is final: of 40 names no
    // more were begun than the limit of 4 side by side.
    EXPECT_LE(network->queries.value().size(), 4U);
}

TEST(NameLookups, MakeDoWithTheThreadsThatTheSystemGives) {
    auto held = holdsWithoutThreads([] {
        auto network = std::make_shared<FakeNetworkProbe>();
        NameLookups lookups{network, {ip("9.9.9.9")}};
        std::vector names(3, domain("one.example"));
        // Side by side means on the caller's own thread alone; within a budget, nothing is done in time.
        return lookups.lookupAll(names).size() == 3 && lookups.lookupWithin(0.01, names, 4).empty();
    });
    // An empty result means the shortage of threads could not be produced here, so there is
    // nothing to judge and the test is skipped.
    if (!held) GTEST_SKIP() << "no process here can be kept from making threads";
    EXPECT_TRUE(*held);
}

TEST(TunnelTraffic, AGatewayIsSilentOnlyAfterEnoughPacketsAndTime) {
    using enum TunnelTraffic::Verdict;
    // The baseline is 100 packets in and 50 out; the arguments are the later readings and the time
    // between the two.
    auto verdict = [](std::uint64_t input, std::uint64_t output, Seconds time) {
        return TunnelTraffic::verdict(InterfaceTraffic{100, 50}, InterfaceTraffic{input, output}, time);
    };
    // Silence needs at least 3 packets out and 20 s with nothing in: 53 - 50 = 3 at 20 s is
    // enough, while 2 packets or 19.9 s are not.
    EXPECT_EQ(verdict(100, 53, 20), gatewaySilent);
    EXPECT_EQ(verdict(100, 52, 25), undecided);
    EXPECT_EQ(verdict(100, 53, 19.9), undecided);
    // The output counter went back from 50 to 40. Subtracting the unsigned values would wrap to a
    // huge number and look like many packets sent, so this has to stay undecided.
    EXPECT_EQ(verdict(100, 40, 25), undecided);
    // An input counter that differs from the baseline counts as traffic, even a lower one and
    // after only 1 s.
    EXPECT_EQ(verdict(99, 50, 1), trafficSeen);
}

} // namespace
} // namespace nimbrel::test
