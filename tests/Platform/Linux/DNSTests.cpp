/*
 * Checks on a real Linux network, with systemd-resolved and several DNS servers running, where
 * names are sent when sessions claim single domains and an exit claims all the others. A test
 * changes things through split() or scoping(), disturbs them with shell commands as other programs
 * or a crash would, and then looks a name up to see which server answered. The two features share
 * resolved's link settings, the holding link and /etc/resolv.conf, so many tests switch them on
 * and off in different orders and end by comparing the system with a snapshot taken at the start.
 * A second fixture covers machines where /etc/resolv.conf alone decides.
 */
#include "Platform/Linux/LinuxTest.h"
#include "Platform/Linux/ResolvedServer.h"
#include "Platform/Linux/ResolvedSplitDNS.h"
#include "support/Platform/MemoryFileStore.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;

constexpr auto physicalDNS = "45.100";
constexpr auto exitDNS = "45.101";
constexpr auto officeDNS = "10.20";
constexpr auto relay = "45.200";
constexpr auto nobody = "";

/// Each of the lab's DNS servers answers from a range of its own.
std::string whoAnswers(const std::string& name) {
    return shell("RES_OPTIONS='timeout:3 attempts:1' getent ahostsv4 " + name + ". | head -n1 | cut -d. -f1,2");
}

// Without a link (std::nullopt) the entry asks for its domain to be answered by nobody, which is
// how a session without its tunnel keeps its names from leaking.
SplitDNSEntry office(std::string_view name, std::optional<std::string> link = "tunnel0") {
    return {domain(name), {ip("10.20.0.53")}, ResolverOwner::profile(uuid(1)), std::move(link)};
}

class LinuxResolved : public LinuxTest {
protected:
    // The snapshot is taken before the tunnel exists, so that tests can compare with it after
    // everything of ours has been withdrawn. The routing domain ~. on eth0 makes the physical link
    // compete for every name, which an exit has to overcome.
    LinuxResolved() {
        shell("start-resolved; start-peers; resolvectl domain eth0 lan '~.'");
        before = settings();
        addTunnel();
    }

    // Tests call this again after deleting tunnel0, because the kernel drops the routes together
    // with the link. The routes lead to the office's server and to the exit's.
    static void addTunnel() {
        addSecondLink("tunnel0");
        shell("ip route add 10.20.0.0/16 via 10.99.0.1; ip route add 45.0.1.53 via 10.99.0.1");
    }

    static std::string settings() {
        return shell(
            "for what in dns domain default-route; do resolvectl $what; done | grep -v '(tunnel0): *\\(no\\)*$'");
    }

    static void startRelay() {
        shell("dnsmasq -C /dev/null --no-resolv --bind-interfaces -a 127.0.0.1 -A /#/45.200.0.1");
    }

    // Reached through machine at each call, not kept in the fixture: a test may replace machine to
    // play a restart, and a stored reference would then dangle.
    SplitDNSManaging& split() const { return *machine.splitDNS; }
    ExitDNSScoping& scoping() const { return *machine.settings->exitDNS(); }
    // Reads the state afresh from the system, so drift caused by a shell command shows at the next
    // call.
    bool holds(const SplitDNSEntry& entry) const { return split().matches(entry, split().state(entry.domain)); }
    /// As the upkeep asks, at each of its passes.
    std::optional<std::string> upkeepsReason() const {
        // The order matters: the resolver is put back in use first, and the reason then describes
        // what is left after that.
        split().keepResolverInUse();
        return split().unavailableReason();
    }

    void apply(const SplitDNSEntry& entry) const {
        split().prepare();
        split().apply(entry);
    }

    std::string before;
};

// The entry has to match on its link as well as its domain, and the servers reported for the
// physical network stay the router's while the tunnel has its own.
TEST_F(LinuxResolved, SendsADomainToItsLinkAndNoticesDrift) {
    EXPECT_EQ(split().unavailableReason(), std::nullopt);
    apply(office("corp.example"));
    EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS);
    EXPECT_EQ(whoAnswers("www.example.org"), physicalDNS);
    EXPECT_TRUE(holds(office("corp.example")));
    EXPECT_FALSE(holds(office("corp.example", "tunnel1")));
    EXPECT_THAT(machine.network->physicalNetwork()->dnsServers, ElementsAre(ip("192.168.77.1")));

    // Each command takes away a different part: all settings of the link, its servers, or the
    // domain's file with resolved left as it was. Any one of them must count as drift, and
    // applying the same entry again must repair it.
    for (auto drift : {"resolvectl revert tunnel0", "resolvectl dns tunnel0 ''", "rm /etc/resolver/corp.example"}) {
        shell(drift);
        EXPECT_FALSE(holds(office("corp.example"))) << drift;
        apply(office("corp.example"));
        EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS) << drift;
    }
    split().remove(domain("corp.example"));
    EXPECT_EQ(settings(), before);
}

TEST(ResolvedServer, ReadsWhatResolvedWritesAndRefusesTheRest) {
    // These come back letter for letter: with and without a port, with a server name after #, and
    // with the brackets that an IPv6 address needs before a port.
    for (auto text : {"10.20.0.53", "10.20.0.54:5353", "10.20.0.54#dns.example", "2001:db8::53",
                      "[2001:db8::54]:5353#dns.example"}) {
        EXPECT_EQ(ResolvedServer::parse(text).text(), text);
    }
    EXPECT_EQ(ResolvedServer::parse("fe80::1%eth0").text(), "fe80::1") << "the link is resolved's to know";
    for (auto text :
         {"", "10.20.0", "10.20.0.53:65536", "10.20.0.53:53x", "[2001:db8::54", "[::1]53", "2001:db8::54:5353x"}) {
        // Port 65536 is one past the largest; the others have too few octets, a letter after the
        // port, an unclosed bracket, no colon after the bracket, or a port on an IPv6 address
        // without brackets.
        EXPECT_THROW(ResolvedServer::parse(text), std::runtime_error) << text;
    }
}

TEST_F(LinuxResolved, KeepsTheServersOfOthersAsTheyWereGiven) {
    // Given with a port and a server name, so that a rewrite which kept just the addresses would
    // be noticed.
    constexpr auto theirs = "2001:db8::53 [2001:db8::54]:5353#dns.example 10.20.0.54:5353";
    shell(std::string("resolvectl dns tunnel0 ") + theirs);
    apply(office("corp.example"));
    auto servers = [] { return shell("resolvectl dns tunnel0 | sed 's/^[^:]*: //' | xargs"); };
    // Our server goes in front of theirs while the domain stands, and removing the domain takes
    // out that one alone.
    EXPECT_EQ(servers(), std::string("10.20.0.53 ") + theirs);
    split().remove(domain("corp.example"));
    EXPECT_EQ(servers(), theirs);
}

TEST_F(LinuxResolved, KeepsWhatOthersSetOnALinkEvenAcrossACrash) {
    // This drops the ~. that the fixture gave eth0, so the link now gets ordinary names by its
    // default route alone.
    shell("resolvectl domain eth0 lan");
    SplitDNSEntry direct{domain("direct.example"), {ip("192.168.77.1")}, ResolverOwner::directList(), "eth0"};
    apply(direct);
    // The link already has lan as a search domain of its own. Claiming the same name must not make
    // it ours to delete later.
    direct.domain = domain("lan");
    apply(direct);
    // A routing-only domain on a link stops resolved from deriving a default route for it, so the
    // claim has to keep that setting as it was, or ordinary names would lose their server.
    EXPECT_EQ(whoAnswers("www.example.org"), physicalDNS);
    // Somebody else writes the whole list anew while our claim stands: the clean-up has to work
    // from this list, not from the one it first saw.
    shell("resolvectl domain eth0 lan '~direct.example' '~theirs.example'");

    crashAndRestart();
    // The new run has just what the old one left on the system to go by, and ourDomains() has to
    // find the names there. Removing them takes out ~direct.example and spares lan and
    // ~theirs.example.
    for (const auto& name : split().ourDomains()) split().remove(name);
    EXPECT_EQ(shell("resolvectl dns eth0; resolvectl domain eth0; resolvectl default-route eth0"),
              "Link 2 (eth0): 192.168.77.1\nLink 2 (eth0): lan ~theirs.example\nLink 2 (eth0): yes");
    EXPECT_EQ(shell("ls /run/nimbrel"), "");
}

TEST_F(LinuxResolved, ADomainWithoutItsTunnelIsAskedOfNobody) {
    apply(office("corp.example"));
    shell("ip link del tunnel0");
    EXPECT_EQ(whoAnswers("git.corp.example"), physicalDNS) << "the leak that the holding link prevents";
    // The failing call still has an effect: it reports the missing link, yet leaves the domain on
    // the holding link, so that the next lookup reaches nobody instead of the router.
    EXPECT_THROW(apply(office("corp.example")), std::runtime_error);
    EXPECT_EQ(whoAnswers("git.corp.example"), nobody);

    apply(office("corp.example", std::nullopt));
    EXPECT_TRUE(holds(office("corp.example", std::nullopt)));
    EXPECT_EQ(whoAnswers("git.corp.example"), nobody);
    EXPECT_EQ(whoAnswers("www.example.org"), physicalDNS);

    addTunnel();
    // Applying the entry with its tunnel back moves the domain there, and the holding link goes
    // since no domain needs it any more.
    apply(office("corp.example"));
    EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS);
    EXPECT_FALSE(machine.network->interfaceAddresses(ResolvedSplitDNS::holdingLink));
}

TEST_F(LinuxResolved, AHeldDomainIsAskedOfNobodyTheMomentItsTunnelGoes) {
    SplitDNSEntry held = office("corp.example");
    // The domain now stands on the holding link as well as on the tunnel. The tunnel answers while
    // it exists; once it goes, the hold is already in place and no call of ours is needed to stop
    // the leak.
    held.alsoHeld = true;
    apply(held);
    EXPECT_TRUE(holds(held));
    EXPECT_FALSE(holds(office("corp.example"))) << "an entry without the hold is applied again";
    EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS);
    EXPECT_EQ(whoAnswers("www.example.org"), physicalDNS);

    // Reverts the holding link alone. The tunnel would still answer, but the entry no longer
    // matches, so the hold is renewed before it is needed.
    shell("resolvectl revert nimbrel-hold");
    EXPECT_FALSE(holds(held)) << "a hold that has drifted away";
    apply(held);
    EXPECT_TRUE(holds(held));

    // Nobody is told of the link's end before the names are asked.
    shell("ip link del tunnel0");
    EXPECT_EQ(whoAnswers("git.corp.example"), nobody);
    EXPECT_EQ(whoAnswers("www.example.org"), physicalDNS);

    split().remove(domain("corp.example"));
    EXPECT_FALSE(machine.network->interfaceAddresses(ResolvedSplitDNS::holdingLink));
}

TEST_F(LinuxResolved, TheRunBeforesDomainsAreHeldUntilTheirSessionsAreBack) {
    SplitDNSEntry held = office("corp.example");
    held.alsoHeld = true;
    apply(held);
    // The next start: the domains are held before the old program and its link end, and the files go.
    split().holdOver({domain("corp.example"), domain("shop.example")});
    // Removing the entry must not end the hold placed by holdOver(), or the name would go to the
    // router until its session is back.
    split().remove(domain("corp.example"));
    shell("ip link del tunnel0");
    EXPECT_EQ(whoAnswers("git.corp.example"), nobody);
    EXPECT_EQ(whoAnswers("www.shop.example"), nobody);

    // The argument names the domains that stay held, not those to let go: corp.example remains and
    // shop.example is freed. An empty list frees both, and the holding link goes with the last of
    // them.
    split().releaseHeldOver({domain("corp.example")});
    EXPECT_EQ(whoAnswers("git.corp.example"), nobody) << "its session is still coming back";
    EXPECT_EQ(whoAnswers("www.shop.example"), physicalDNS);
    split().releaseHeldOver({});
    EXPECT_EQ(whoAnswers("git.corp.example"), physicalDNS);
    EXPECT_FALSE(machine.network->interfaceAddresses(ResolvedSplitDNS::holdingLink));
}

TEST_F(LinuxResolved, ManyDomainsGoTogetherAndThoseTooManyAreReported) {
    // Puts a wrapper in the place of resolvectl that adds a line to a file at each call, so that
    // the count below shows whether our code ran the program.
    shell(
        "mv /usr/bin/resolvectl /run/lab/\n"
        "printf '#!/bin/sh\\necho >>/run/lab/calls; exec /run/lab/resolvectl \"$@\"' >/usr/bin/resolvectl\n"
        "chmod +x /usr/bin/resolvectl");
    auto entry = [](std::size_t number) { return office(fmt::format("d{}.example", number)); };
    constexpr std::size_t most = ResolvedSplitDNS::domainsPerLink;
    auto failures = split().batch([&] {
        for (std::size_t number = 0; number < most; ++number) apply(entry(number));
        // The entry one past the limit is refused at once, inside the batch, and so is not among
        // the failures that the batch returns for the others.
        EXPECT_THROW(apply(entry(most)), std::runtime_error);
    });
    EXPECT_THAT(failures, IsEmpty());
    // Reads inside a batch have to see the finished state as well: the numbers below the limit are
    // held, and the refused one is not.
    std::ignore = split().batch([&] {
        for (std::size_t number = 0; number <= most; ++number) EXPECT_EQ(holds(entry(number)), number < most);
    });
    // Has to be counted before the test itself calls resolvectl again, since the wrapper would
    // count that too. If the file does not exist, wc still prints 0.
    EXPECT_EQ(shell("cat /run/lab/calls 2>/dev/null | wc -l"), "0") << "resolved is spoken to over the bus";
    EXPECT_EQ(whoAnswers(entry(most - 1).domain.value()), officeDNS);

    shell("resolvectl domain tunnel0 ''; resolvectl domain tunnel0 $(seq -f 'theirs%g.example' 100)");
    // One entry is applied, yet all of ours on the link fail: resolved takes or refuses a link's
    // list as a whole, and ours no longer fit beside the 100 of the other program. Those 100 must
    // survive the attempt.
    EXPECT_THAT(split().batch([&] { apply(entry(0)); }), SizeIs(most));
    EXPECT_EQ(shell("resolvectl domain tunnel0 | grep -o theirs | wc -l"), "100");
}

TEST_F(LinuxResolved, AHoldThatResolvedRefusesIsReported) {
    addSecondLink("tunnel1");
    // Each tunnel stays within its own limit, while the holding link is asked for the domains of
    // both. Were domainsPerLink 200, each would be 120, making 240 entries, of which 40 find no
    // room on the holding link.
    constexpr std::size_t each = ResolvedSplitDNS::domainsPerLink / 2 + 20;
    auto entry = [](std::size_t number) {
        SplitDNSEntry held = office(fmt::format("d{}.example", number), number % 2 == 0 ? "tunnel0" : "tunnel1");
        held.alsoHeld = true;
        return held;
    };
    auto failures = split().batch([&] {
        for (std::size_t number = 0; number < 2 * each; ++number) apply(entry(number));
    });
    // resolved would refuse them all and say nothing: those that find no room are reported, and the rest held.
    EXPECT_THAT(failures, SizeIs(2 * each - ResolvedSplitDNS::domainsPerLink));
    for (const auto& failure : failures) EXPECT_THAT(failure.reason, HasSubstr(ResolvedSplitDNS::holdingLink));
    // wc -w also counts the three words in front of the domains: "Link", its number and
    // "(nimbrel-hold):".
    EXPECT_EQ(shell("resolvectl domain nimbrel-hold | wc -w"), std::to_string(ResolvedSplitDNS::domainsPerLink + 3));
    EXPECT_EQ(whoAnswers("git.d1.example"), officeDNS);
}

TEST_F(LinuxResolved, SaysWhyItCannotWork) {
    // The file is removed first because it may be a link into resolved's own directory, and
    // writing through it would change the file there. Naming the router next to resolved's address
    // is enough to count as a bypass, since programs may ask either.
    shell("rm /etc/resolv.conf; printf 'nameserver 127.0.0.53\\nnameserver 192.168.77.1\\n' >/etc/resolv.conf");
    EXPECT_THAT(split().unavailableReason(), Optional(HasSubstr("bypasses systemd-resolved")));
    // The second pass has both programs down, as resolved is not started in between. The physical
    // network's servers still have to be known without them.
    for (auto ended : {"resolved", "dbus"}) {
        end(ended);
        EXPECT_THAT(split().unavailableReason(), Optional(HasSubstr("is not running"))) << ended;
        EXPECT_THROW(apply(office("corp.example")), std::runtime_error) << ended;
        EXPECT_THAT(machine.network->physicalNetwork()->dnsServers, ElementsAre(ip("192.168.77.1"))) << ended;
    }
    shell("start-resolved");
    // The same machine object has been in use throughout, so it has to connect to the new bus by
    // itself.
    apply(office("corp.example"));
    EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS) << "with a new bus and a new resolved";
}

/// The changes are sent together; one that fails ends as it would have alone, and takes none of the others with it.
TEST_F(LinuxResolved, ChangesSentTogetherFailOneByOne) {
    ResolvedClient resolved;
    shell("resolvectl dns tunnel0 10.20.0.54; resolvectl domain tunnel0 $(seq -f 'theirs%g.example' 100)");
    // Changes name a link by its kernel index, whereas the settings read back are keyed by the
    // link's name.
    auto tunnel = static_cast<std::uint32_t>(std::stoul(shell("cat /sys/class/net/tunnel0/ifindex")));
    auto physical = static_cast<std::uint32_t>(std::stoul(shell("cat /sys/class/net/eth0/ifindex")));
    // Adds 200 domains to those the link has. With the 100 set above that makes 300, which
    // resolved refuses; with the 50 set further down it makes 250, which it takes.
    auto crowding = [](LinkDNS link) {
        link.servers = {"10.20.0.53"};
        for (int number = 0; number < 200; ++number) link.domains.push_back(fmt::format("~d{}.example", number));
        return link;
    };
    ResolvedClient::Settings current = resolved.read();
    LinkDNS crowded = crowding(current["tunnel0"]);
    LinkDNS quiet = current["eth0"];
    quiet.defaultRoute = false;
    quiet.domains = {"~direct.example"};

    // One change too large, one for a link that does not exist, and a good one last, to show that
    // it is carried out after two failures. The result has one place per change, in the same
    // order.
    std::vector<ResolvedClient::Change> changes{
        {.link = tunnel, .current = current["tunnel0"], .wanted = crowded},
        {.link = 999, .current = {}, .wanted = std::nullopt},
        {.link = physical, .current = current["eth0"], .wanted = quiet},
    };
    auto failures = resolved.changeAll(changes);
    ASSERT_THAT(failures, SizeIs(3));
    EXPECT_THAT(failures[0], Optional(HasSubstr("systemd-resolved")));
    EXPECT_THAT(failures[1], Optional(HasSubstr("systemd-resolved")));
    EXPECT_EQ(failures[2], std::nullopt);
    ResolvedClient::Settings after = resolved.read();
    // Servers and domains are separate settings in resolved, so a refused list of domains could
    // leave the new servers behind. The failed change has to put the old ones back.
    EXPECT_EQ(after["tunnel0"].servers, current["tunnel0"].servers) << "no servers for domains that were refused";
    EXPECT_EQ(after["tunnel0"].domains, current["tunnel0"].domains);
    EXPECT_EQ(after["eth0"], quiet);

    // With room made, the refusal that empties the link is answered by asking again.
    shell("resolvectl domain tunnel0 $(seq -f 'theirs%g.example' 50)");
    current = resolved.read();
    crowded = crowding(current["tunnel0"]);
    // The tunnel's change now fits. Since current was read again, eth0 is asked for just what it
    // already has, which must succeed and alter nothing.
    changes = {{.link = tunnel, .current = current["tunnel0"], .wanted = crowded},
               {.link = physical, .current = after["eth0"], .wanted = current["eth0"]}};
    EXPECT_THAT(resolved.changeAll(changes), ElementsAre(std::nullopt, std::nullopt));
    after = resolved.read();
    EXPECT_EQ(after["tunnel0"], crowded);
    EXPECT_EQ(after["eth0"], current["eth0"]);
}

/// A claim that the next one settles keeps its failure for its own caller, and the next claim goes on.
TEST_F(LinuxResolved, AClaimSettledByTheNextKeepsItsFailure) {
    using Claimant = ResolvedLinks::Claimant;
    // The record of changes lives in memory so that the test can make writing it fail, while the
    // changes themselves go to the real resolved.
    auto files = std::make_shared<MemoryFileStore>();
    ResolvedLinks links(ResolvedClient(), files, "/run/nimbrel/resolved.json");
    auto office = [](std::string name) {
        return ResolvedLinks::Claims{{"tunnel0", {.servers = {"10.20.0.53"}, .domains = {std::move(name)}}}};
    };
    EXPECT_THAT(links.claim(Claimant::splitDNS, office("corp.example")).failures, IsEmpty());
    // Started and left unsettled: the change is on its way to resolved, and its failure, if any,
    // is told by settle().
    auto moving = links.startClaim(Claimant::splitDNS, office("shop.example"));
    // The record of the move made cannot be written.
    files->isFull = true;
    Pending<ResolvedLinks::Outcome> next;
    // Starting a claim first settles the one before it. The error met in doing so belongs to that
    // earlier claim, so it must not come out here, but from moving.settle() below.
    EXPECT_NO_THROW(next = links.startClaim(Claimant::exit, {}));
    EXPECT_THROW(moving.settle(), FileStoreError);
    files->isFull = false;
    EXPECT_THAT(next.settle().failures, IsEmpty());
    // The move took effect in resolved although writing its record failed.
    EXPECT_EQ(whoAnswers("www.shop.example"), officeDNS);

    // An empty set of claims withdraws what this claimant had, which leaves resolved as the
    // fixture found it.
    EXPECT_THAT(links.claim(Claimant::splitDNS, {}).failures, IsEmpty());
    EXPECT_EQ(settings(), before);
}

/// resolved forgets a link's settings with the link, and so does the record: a link that is gone is owed nothing.
TEST_F(LinuxResolved, NothingIsOwedForALinkThatIsGone) {
    auto files = std::make_shared<MemoryFileStore>();
    ResolvedLinks links(ResolvedClient(), files, "/run/nimbrel/resolved.json");
    ResolvedLinks::Claims office{{"tunnel0", {.servers = {"10.20.0.53"}, .domains = {"corp.example"}}}};
    EXPECT_THAT(links.claim(ResolvedLinks::Claimant::splitDNS, office).failures, IsEmpty());
    ASSERT_TRUE(files->exists("/run/nimbrel/resolved.json"));

    shell("ip link del tunnel0");
    // No claim is made here: settling alone has to notice that the link is gone and drop both the
    // entry and the file that recorded it.
    links.settleLastClaim();
    EXPECT_FALSE(links.hasChanges());
    EXPECT_FALSE(files->exists("/run/nimbrel/resolved.json"));
}

TEST_F(LinuxResolved, TheRelayGetsEveryNameWithOrWithoutTheTunnel) {
    startRelay();
    // The first call reports the change it made. The same call again finds everything in place and
    // reports nothing, so it can be repeated without filling the log.
    EXPECT_THAT(scoping().scope({ip("127.0.0.1")}, "tunnel0"), SizeIs(1));
    EXPECT_THAT(scoping().scope({ip("127.0.0.1")}, "tunnel0"), IsEmpty());
    EXPECT_EQ(scoping().warningText(), std::nullopt);
    EXPECT_THAT(machine.network->physicalNetwork()->dnsServers, ElementsAre(ip("192.168.77.1")));
    // The second name lies in lan, a domain of eth0. resolved prefers the longest matching domain,
    // so the router would get it if the scoping did not take eth0's domains away.
    for (auto name : {"www.example.org", "printer.lan"}) EXPECT_EQ(whoAnswers(name), relay) << name;
    shell("ip link del tunnel0");
    for (auto name : {"www.example.org", "printer.lan"}) EXPECT_EQ(whoAnswers(name), relay) << name;

    crashAndRestart();
    // The restart must not open the way to the router by itself. What the old run left counts as
    // an active scoping, and unscope() of the new run undoes it.
    EXPECT_EQ(whoAnswers("www.example.org"), nobody);
    EXPECT_TRUE(scoping().scopingActive());
    EXPECT_THAT(scoping().unscope(), SizeIs(1));
    EXPECT_FALSE(scoping().scopingActive());
    EXPECT_EQ(settings(), before);
}

/// A scoping that begins while resolved is away names the relay in the file in its place, and goes through resolved
/// once it is back: its way stays resolved's.
TEST_F(LinuxResolved, AScopingBegunWhileResolvedIsAwayGoesThroughItOnceItIsBack) {
    // A resolved that starts while the file stands takes its search domain for a global one, and keeps it.
    auto links = [] {
        return shell(
            "for link in eth0 tunnel0; do for what in dns domain default-route; do resolvectl $what $link; "
            "done; done");
    };
    std::string linksBefore = links();
    startRelay();
    // resolved gives up its name before it has ended, and a start meanwhile would find it still running.
    shell(
        "pid=$(cat /run/lab/resolved.pid); kill $pid; "
        "for _ in $(seq 2000); do ps -o stat= -p $pid | grep -q '^[^Z]' || break; sleep 0.01; done");
    // The end of the process and the loss of its name on the bus are separate events. The scoping
    // below has to meet a resolved that is away by both.
    ASSERT_TRUE(eventually([] { return !ResolvedClient().isRunning(); }));
    EXPECT_THAT(scoping().scope({ip("127.0.0.1")}, "tunnel0"), ElementsAre(HasSubstr("127.0.0.1")));
    EXPECT_TRUE(scoping().standsInForResolver());
    EXPECT_TRUE(scoping().mayStandInForResolver()) << "the relay is to send the sessions' domains meanwhile";

    shell("start-resolved");
    // The same call as before is what moves the scoping over from the file to resolved; nothing
    // else is needed when resolved returns.
    scoping().scope({ip("127.0.0.1")}, "tunnel0");
    EXPECT_FALSE(scoping().standsInForResolver());
    EXPECT_EQ(whoAnswers("www.example.org"), relay);
    EXPECT_THAT(scoping().unscope(), SizeIs(1));
    EXPECT_EQ(links(), linksBefore);
    EXPECT_EQ(shell("readlink /etc/resolv.conf"), "/run/systemd/resolve/stub-resolv.conf");
}

/// resolved takes the exit's changes while the bus serves others, be it a question or a session's own claim, and the
/// exit's lines come when they are settled, as they would have at once.
TEST_F(LinuxResolved, TheExitsChangesAreTakenWhileOthersUseTheBus) {
    auto scoped = scoping().startScope({ip("45.0.1.53")}, "tunnel0");
    // Put between start and settle, so the question has to be answered while the exit's changes
    // are still on their way.
    EXPECT_EQ(split().unavailableReason(), std::nullopt);
    EXPECT_THAT(scoped.settle(), ElementsAre(HasSubstr("all DNS goes through tunnel0")));
    EXPECT_EQ(scoping().warningText(), std::nullopt);
    EXPECT_EQ(whoAnswers("www.example.org"), exitDNS);
    EXPECT_EQ(shell("resolvectl default-route tunnel0"), "Link 3 (tunnel0): yes") << "as resolved derives it";
    scoping().unscope();

    scoped = scoping().startScope({ip("45.0.1.53")}, "tunnel0");
    // This time the other user changes the very link that the exit's claim is for. Neither may
    // overwrite the other, so both servers and both domains are expected on it below.
    apply(office("corp.example"));
    EXPECT_THAT(scoped.settle(), ElementsAre(HasSubstr("all DNS goes through tunnel0")));
    EXPECT_THAT(scoping().scope({ip("45.0.1.53")}, "tunnel0"), IsEmpty()) << "nothing left to change";
    EXPECT_EQ(shell("resolvectl dns tunnel0; resolvectl domain tunnel0"),
              "Link 3 (tunnel0): 10.20.0.53 45.0.1.53\nLink 3 (tunnel0): ~corp.example ~.");
    // The exit's ~. matches every name, but ~corp.example matches more of this one, so the
    // session's server is asked.
    EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS);

    // Withdrawn one after the other, each takes back its own part of the shared link, and the
    // tunnel ends up without settings.
    scoping().unscope();
    split().remove(domain("corp.example"));
    EXPECT_EQ(settings(), before);
}

/// A helper that goes on serving holds the names of the sessions that come back, and that first word to resolved
/// leaves the physical link closed: the exit's names go nowhere until it scopes again.
TEST_F(LinuxResolved, TheExitsNamesAreHeldOverARestartUntilItScopesAgain) {
    scoping().scope({ip("45.0.1.53")}, "tunnel0");
    EXPECT_EQ(whoAnswers("www.example.org"), exitDNS);
    // The second pass starts from the scoping made at the end of the first, so both kinds of
    // restart find an exit in force.
    for (auto protection : {ProtectionAcrossRestart::heldUntilAdopted, ProtectionAcrossRestart::released}) {
        bool held = protection == ProtectionAcrossRestart::heldUntilAdopted;
        // A restart without unscope(): the new environment takes over what the old one left in
        // resolved, and protection decides whether the exit's part of it stays closed.
        machine = makeLinuxEnvironment(background, EnginePaths::onLinux(), protection);
        shell("ip link del tunnel0");
        // Holding the session's domain is the first change the new run sends to resolved. With
        // heldUntilAdopted it must leave eth0 closed to other names; with released they go to the
        // router again.
        std::ignore = split().batch([&] { split().holdOver({domain("corp.example")}); });
        EXPECT_EQ(whoAnswers("www.example.org"), held ? nobody : physicalDNS) << held;
        EXPECT_EQ(whoAnswers("git.corp.example"), nobody) << held;

        addTunnel();
        scoping().scope({ip("45.0.1.53")}, "tunnel0");
        EXPECT_EQ(whoAnswers("www.example.org"), exitDNS) << held;
        // Scoping the exit ends the hold on its own names, not the one on the session's domain,
        // which stays until releaseHeldOver() below.
        EXPECT_EQ(whoAnswers("git.corp.example"), nobody) << held;
    }
    EXPECT_THAT(scoping().unscope(), SizeIs(1));
    split().releaseHeldOver({});
    EXPECT_EQ(settings(), before);
}

TEST_F(LinuxResolved, WithoutARelayOnlyDirectNamesReachThePhysicalDNS) {
    scoping().scope({ip("45.0.1.53")}, "tunnel0");
    // An entry on the physical link itself, made while the exit keeps that link from getting other
    // names: its domain alone is let through.
    apply({domain("direct.example"), {ip("192.168.77.1")}, ResolverOwner::directList(), "eth0"});
    EXPECT_EQ(whoAnswers("www.example.org"), exitDNS);
    EXPECT_EQ(whoAnswers("www.direct.example"), physicalDNS);
    shell("ip link del tunnel0");
    // The exit's server was reached through the tunnel. With that gone, names must fail instead of
    // falling back to the router, while the direct domain still has its own way.
    EXPECT_EQ(whoAnswers("www.example.org"), nobody);
    EXPECT_EQ(whoAnswers("www.direct.example"), physicalDNS);

    scoping().unscope();
    split().remove(domain("direct.example"));
    EXPECT_EQ(settings(), before);
}

TEST_F(LinuxResolved, WhatANetworkManagerSetsMeanwhileIsHiddenAndThenPutBack) {
    scoping().scope({ip("45.0.1.53")}, "tunnel0");
    // Both settings would draw names to the router: the domain cafe for till.cafe, the default
    // route for names that match no link. The next scope() has to remove them and remember them.
    shell("resolvectl domain eth0 cafe; resolvectl default-route eth0 yes");
    EXPECT_THAT(scoping().scope({ip("45.0.1.53")}, "tunnel0"), SizeIs(1));
    EXPECT_EQ(whoAnswers("till.cafe"), exitDNS);

    // Programs would ask the router, past resolved, for as long as the file stayed so.
    shell("rm /etc/resolv.conf; echo 'nameserver 192.168.77.1' >/etc/resolv.conf");
    EXPECT_THAT(scoping().scope({ip("45.0.1.53")}, "tunnel0"), ElementsAre(HasSubstr("systemd-resolved again")));
    EXPECT_EQ(scoping().warningText(), std::nullopt);
    EXPECT_EQ(whoAnswers("till.cafe"), exitDNS);

    end("resolved");
    // With resolved away the link cannot be restored. The scoping stays active, so that a later
    // unscope() can finish the work.
    EXPECT_THAT(scoping().unscope(), ElementsAre(HasSubstr("could not restore")));
    EXPECT_TRUE(scoping().scopingActive());
    shell("start-resolved");
    scoping().unscope();
    // These are the values set during the scoping, not the lan and ~. from before it: what others
    // wrote last is what they get back.
    EXPECT_EQ(shell("resolvectl domain eth0; resolvectl default-route eth0"),
              "Link 2 (eth0): cafe\nLink 2 (eth0): yes");
    EXPECT_EQ(shell("stat -c %F /etc/resolv.conf; cat /etc/resolv.conf"), "regular file\nnameserver 192.168.77.1");
}

/// What another program wrote last is what it finds again, be it a file or a link, once nothing of ours is on.
TEST_F(LinuxResolved, AnotherProgramsResolvConfIsTakenOverWhileDomainsStandAndThenPutBack) {
    // The type, the link's target and the content are compared, so a file that comes back as a
    // link to the same text would still fail.
    auto state = [] { return shell("stat -c '%F %N' /etc/resolv.conf; cat /etc/resolv.conf"); };
    shell("echo 'nameserver 192.168.77.1' >/run/lab/theirs");
    // The first leaves a regular file and the second a link to one, and each has to come back as
    // it was.
    for (std::string writing :
         {"rm /etc/resolv.conf; cp /run/lab/theirs /etc/resolv.conf", "ln -sfn /run/lab/theirs /etc/resolv.conf"}) {
        SCOPED_TRACE(writing);
        shell("ln -sfn /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf");
        apply(office("corp.example"));
        scoping().scope({ip("45.0.1.53")}, "tunnel0");
        shell(writing);
        // Taken before the upkeep replaces the file, as this is the state to be put back at the
        // end.
        std::string theirs = state();
        EXPECT_EQ(whoAnswers("git.corp.example"), physicalDNS) << "the leak";

        EXPECT_EQ(upkeepsReason(), std::nullopt);
        EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS);
        EXPECT_THAT(machine.network->physicalNetwork()->dnsServers, ElementsAre(ip("192.168.77.1")));

        // The exit goes first and the file must stay with resolved, since the session's domain
        // still depends on it. Removing that domain, the last thing of ours, puts the other
        // program's file back.
        scoping().unscope();
        EXPECT_FALSE(scoping().scopingActive()) << "the file is the sessions' to put back";
        EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS);
        split().remove(domain("corp.example"));
        EXPECT_EQ(state(), theirs);
    }

    // After a crash nobody holds it any more, and the clean-up puts it back.
    shell("ln -sfn /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf");
    apply(office("corp.example"));
    shell("rm /etc/resolv.conf; cp /run/lab/theirs /etc/resolv.conf");
    std::string theirs = state();
    EXPECT_EQ(upkeepsReason(), std::nullopt);
    crashAndRestart();
    // No scoping was begun in this part. The file still owed to the other program is enough to
    // count as active, so that unscope() gets to put it back.
    EXPECT_TRUE(scoping().scopingActive());
    scoping().unscope();
    EXPECT_EQ(state(), theirs);

    // Put right by somebody else, the file is theirs again and nothing is owed.
    shell("ln -sfn /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf");
    apply(office("corp.example"));
    shell("rm /etc/resolv.conf; cp /run/lab/theirs /etc/resolv.conf");
    EXPECT_EQ(upkeepsReason(), std::nullopt);
    shell("ln -sfn /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf");
    std::string stub = state();
    // This pass sees that the file leads to resolved again without our doing and forgets the copy
    // it kept. Otherwise the removal below would put the router's file over the repaired one.
    EXPECT_EQ(upkeepsReason(), std::nullopt);
    EXPECT_FALSE(scoping().scopingActive());
    split().remove(domain("corp.example"));
    EXPECT_EQ(state(), stub);
}

/// Where another program's file leads past resolved, the exit's way is the file's, naming the relay, which splits the
/// sessions' domains: they stand in resolved too, and the file leads there once the exit is off, until they go.
TEST_F(LinuxResolved, TheFileOfTheExitsWayIsLeftToTheSessionsDomainsWhenTheExitGoes) {
    auto file = [] { return shell("cat /etc/resolv.conf"); };
    shell("rm /etc/resolv.conf; echo 'nameserver 192.168.77.1' >/etc/resolv.conf");
    std::string theirs = file();
    startRelay();
    EXPECT_THAT(upkeepsReason(), Optional(HasSubstr("bypasses systemd-resolved"))) << "nothing of ours yet";

    // The file is in its first state again at the end of the first pass, so the second can show
    // the same exit without any domain of a session.
    for (bool withDomains : {true, false}) {
        SCOPED_TRACE(withDomains);
        EXPECT_THAT(scoping().scope({ip("127.0.0.1")}, "tunnel0"), ElementsAre(HasSubstr("127.0.0.1")));
        EXPECT_EQ(upkeepsReason(), std::nullopt) << "the relay splits the domains";
        if (withDomains) apply(office("corp.example"));
        EXPECT_EQ(upkeepsReason(), std::nullopt);
        // The upkeep has run twice by now and must recognise this file as the exit's own, not as
        // another program's that needs replacing.
        EXPECT_THAT(file(), HasSubstr("nameserver 127.0.0.1")) << "the relay's file is not taken for resolved";
        EXPECT_EQ(whoAnswers("git.corp.example"), relay);

        EXPECT_THAT(scoping().unscope(), SizeIs(1));
        EXPECT_FALSE(scoping().scopingActive());
        // Without domains nothing keeps the file with resolved, so the rest does not apply, and
        // the check after the loop expects the old file already.
        if (!withDomains) break;
        EXPECT_EQ(whoAnswers("git.corp.example"), officeDNS) << "rather than the router's, in the clear";
        EXPECT_EQ(whoAnswers("www.example.org"), physicalDNS);
        EXPECT_EQ(upkeepsReason(), std::nullopt);
        split().remove(domain("corp.example"));
        EXPECT_EQ(file(), theirs);
    }
    EXPECT_EQ(file(), theirs) << "without domains of ours it goes back at once";
}

// resolved is not started here, so /etc/resolv.conf is the way by which programs find their
// server, and scoping means rewriting that file.
class LinuxResolvConf : public LinuxTest {
protected:
    ExitDNSScoping& scoping() const { return *machine.settings->exitDNS(); }
};

TEST_F(LinuxResolvConf, IsPutBackExactlyAfterACrashWhateverItWas) {
    // The byte \351 is not valid UTF-8 where it stands, and the last line has no newline: a backup
    // that treated the file as text could change either.
    shell("start-peers; printf '# caf\\351\\nsearch lan\\nnameserver 192.168.77.1' >/run/lab/original");
    auto state = [] {
        // The checksum also covers /run/lab/original, so writing through the link and forgetting
        // to restore its target would be noticed.
        return shell("stat -c '%F %N %a %U' /etc/resolv.conf; cksum /etc/resolv.conf /run/lab/original");
    };
    // A regular file with an unusual mode and owner, a relative link, and a bind mount. A mounted
    // file cannot be replaced by renaming another over it, so it has to be written in place.
    for (std::string making :
         {"install -m 604 -o nobody /run/lab/original /etc/resolv.conf", "ln -s ../run/lab/original /etc/resolv.conf",
          "touch /etc/resolv.conf; mount --bind /run/lab/original /etc/resolv.conf"}) {
        SCOPED_TRACE(making);
        shell("rm /etc/resolv.conf; " + making);
        std::string before = state();
        EXPECT_THAT(scoping().scope({ip("127.0.0.1")}, "tunnel0"), SizeIs(1));
        EXPECT_THAT(scoping().scope({ip("45.0.1.53")}, "tunnel0"), SizeIs(1));
        // The server is the one already in the file, so there is nothing to change or report.
        EXPECT_THAT(scoping().protectWithoutInterface({ip("45.0.1.53")}), IsEmpty());
        EXPECT_EQ(whoAnswers("www.example.org"), exitDNS);
        EXPECT_THAT(shell("cat /etc/resolv.conf"), HasSubstr("search lan"));
        // Read from what the file held before, because the file itself now names the exit's
        // server.
        EXPECT_THAT(machine.network->physicalNetwork()->dnsServers, ElementsAre(ip("192.168.77.1")));

        crashAndRestart();
        EXPECT_TRUE(scoping().scopingActive());
        scoping().unscope();
        EXPECT_FALSE(scoping().scopingActive());
        EXPECT_EQ(state(), before);
    }
}

TEST_F(LinuxResolvConf, TheLastWordOfOthersIsWhatRemains) {
    scoping().scope({ip("127.0.0.1")}, "tunnel0");
    shell("echo 'nameserver 192.168.5.1' >/etc/resolv.conf");
    // The second scope() takes the router's new file as the one to restore, and puts ours in its
    // place again.
    EXPECT_THAT(scoping().scope({ip("127.0.0.1")}, "tunnel0"), SizeIs(1));
    EXPECT_THAT(machine.network->physicalNetwork()->dnsServers, ElementsAre(ip("192.168.5.1")));
    scoping().unscope();
    EXPECT_EQ(shell("cat /etc/resolv.conf"), "nameserver 192.168.5.1");

    scoping().scope({ip("127.0.0.1")}, "tunnel0");
    shell("echo 'nameserver 192.168.6.1' >/etc/resolv.conf");
    // No scope() comes in between this time: unscope() itself has to notice that the file is no
    // longer ours and leave it.
    scoping().unscope();
    EXPECT_EQ(shell("cat /etc/resolv.conf"), "nameserver 192.168.6.1");

    // If there was no file, restoring means that none is left behind.
    shell("rm /etc/resolv.conf");
    scoping().scope({ip("127.0.0.1")}, "tunnel0");
    scoping().unscope();
    EXPECT_FALSE(machine.files->exists("/etc/resolv.conf"));
}

TEST_F(LinuxResolvConf, IsLeftAloneWhenItsBackupCannotBeWritten) {
    // A plain file in the place of the directory makes writing anything below it fail. Without a
    // backup the file could not be restored, so scope() leaves it alone and gives a warning
    // instead of throwing.
    shell("touch /var/lib/nimbrel");
    scoping().scope({ip("127.0.0.1")}, "tunnel0");
    EXPECT_THAT(scoping().warningText(), Optional(HasSubstr("could not be directed")));
    EXPECT_EQ(shell("cat /etc/resolv.conf"), "nameserver 192.168.77.1");
}

} // namespace
} // namespace nimbrel::test
