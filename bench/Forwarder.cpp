// The DNS forwarder beside dnsmasq without a cache, both in front of the same nsd, and beside nsd asked directly. It
// moves itself into the lab, which has those programs and a loopback interface of its own.

#include <dirent.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "Base/Text.h"
#include "DNS/DNSMessage.h"
#include "Figures.h"
#include "Forwarder/DNSForwarder.h"
#include "Platform/Sockets.h"
#include "support/Lab/Lab.h"
#include "support/TemporaryDirectory.h"

using namespace nimbrel;
using bench::Bound;

namespace {

constexpr IPv4Address upstream(127, 0, 0, 2);
// Also the number of samples that the medians over stored results read, so each of those vectors
// has to hold this many.
constexpr int rounds = 5;
constexpr int directZones = 5000;
constexpr int nameCount = 2 * directZones;

/// Every other name lies in one of the zones.
std::string name(int index) {
    return fmt::format("www.{}{}.example", index % 2 == 0 ? "direct" : "other", index / 2);
}

// Serves the zone `example` with a wildcard, so every name that name() makes gets the same
// address. Also writes the query list that dnsperf reads, one name and type a line. Has to run
// before any forwarder is measured.
void startUpstream() {
    test::writeFile("/run/lab/example.zone", "$TTL 60\n@ SOA ns root 1 60 60 60 60\n@ NS ns\n* A 45.1.1.1\n");
    test::writeFile("/run/lab/nsd.conf", fmt::format(R"(server:
  ip-address: {}
  username: ""
  zonesdir: /run/lab
  database: ""
  xfrdfile: ""
  pidfile: nsd.pid
  logfile: nsd.log
  rrl-ratelimit: 0
  minimal-responses: yes
remote-control:
  control-enable: no
zone:
  name: example
  zonefile: example.zone
)",
                                                     upstream.description()));
    test::shell("nsd -c /run/lab/nsd.conf >/dev/null 2>&1");

    std::string queries;
    for (int index = 0; index < nameCount; ++index) queries += name(index) + " A\n";
    test::writeFile("/run/lab/queries", queries);
}

// Each zone gets a rule of its own that leads to the same upstream as the default. The answers are
// therefore the same with and without zones, and what differs is the matching dnsmasq has to do.
void startDnsmasq(IPv4Address address, const std::vector<DomainName>& zones) {
    std::string settings = fmt::format("listen-address={}\nserver={}\n", address.description(), upstream.description());
    for (const DomainName& zone : zones)
        settings += fmt::format("server=/{}/{}\n", zone.value(), upstream.description());
    test::writeFile("/run/lab/dnsmasq.conf", settings);
    // Instances started earlier are not stopped here, so each call needs an address of its own,
    // and --bind-interfaces keeps an instance to that address on port 53.
    test::shell(
        "dnsmasq -C /run/lab/dnsmasq.conf --cache-size=0 --bind-interfaces --no-resolv --no-hosts --user=root "
        "--pid-file= >/dev/null 2>&1");
}

/// The median, in microseconds, of queries that are asked one at a time.
double latency(IPv4Address server) {
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address = Sockets::socketAddress(server, 53);
    int index = 0;
    return bench::median(2000, [&] {
        Bytes query = DNSMessage::encodeQuery(static_cast<std::uint16_t>(index), name(index), DNSMessage::typeA, 1232);
        ++index;
        std::array<std::uint8_t, 512> reply{};
        // Just the sending, the wait and the receiving are timed; encoding the query and decoding
        // the reply stay outside. With no reply within 5 s the buffer is still zero, which as a
        // DNS header counts no answers.
        Seconds elapsed = bench::timed([&] {
            ::sendto(socket.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address);
            if (Sockets::waitReadable(socket.get(), 5)) ::recv(socket.get(), reply.data(), reply.size(), 0);
        });
        if (DNSMessage::decode(reply).answers.empty())
            throw std::runtime_error(server.description() + " gave no answer");
        return elapsed * 1e6;
    });
}

struct Sample {
    double answersPerSecond;
    /// Queries that got no reply, or an error.
    double lost;
    double latency;
};

// Puts 2 s of load on the server with dnsperf, 50 queries outstanding, and picks the figures from
// its report. The latency comes last in the braces, which are evaluated in order, so it is taken
// after the load has ended.
Sample measure(IPv4Address server) {
    std::string report = test::shell("dnsperf -d /run/lab/queries -q 50 -l 2 -s " + server.description());
    auto figure = [&](std::string_view label) {
        if (!Text::contains(report, label)) throw std::runtime_error("no query was answered:\n" + report);
        // Takes the first word after the label's last occurrence: "NOERROR 9990 (99.90%)" gives
        // 9990.
        std::string rest = report.substr(report.rfind(label) + label.size());
        return Text::parseDouble(Text::splitNonEmpty(rest, Text::isWhitespace).at(0)).value();
    };
    double answered = figure("NOERROR");
    // With 10,000 queries sent, 9,990 of them NOERROR, in 2 s, this gives 4,995 answers per second
    // and 10 lost.
    return {answered / figure("Run time (s):"), figure("Queries sent:") - answered, latency(server)};
}

// The lambda hands median() one stored figure per call, by an iterator that it moves along. It
// does not check for the end, so `samples` needs at least `rounds` entries.
double medianOf(const std::vector<Sample>& samples, double Sample::* figure) {
    return bench::median(rounds, [&, next = samples.begin()]() mutable { return (*next++).*figure; });
}

void compare(const std::string& title, const std::vector<DomainName>& zones, IPv4Address ourAddress,
             IPv4Address dnsmasqAddress) {
    DNSForwarder forwarder(53, ourAddress, {}, LoopbackUpstream::allowed);
    DNSUpstream target{{upstream}, "lo"};
    forwarder.setUpstream(target);
    // The direct zones go to the same upstream as everything else, so the forwarder's matching is
    // measured and not a difference between servers.
    forwarder.setDirectZones(DNSDirectZones{zones, target});
    forwarder.setOnDirectAnswer([](const DNSDirectAnswer&) {});
    if (auto failure = forwarder.start()) throw std::runtime_error(*failure);
    startDnsmasq(dnsmasqAddress, zones);

    // In turns, so that whatever else the machine does weighs on both.
    std::vector<Sample> ours;
    std::vector<Sample> theirs;
    double lost = 0;
    std::vector<double> direct;
    for (int round = 0; round < rounds; ++round) {
        // Summed over the rounds and not a median, so that a loss in a single round still shows.
        lost += ours.emplace_back(measure(ourAddress)).lost;
        theirs.push_back(measure(dnsmasqAddress));
        direct.push_back(latency(upstream));
    }
    // At least 2.5 times dnsmasq's rate: 100,000 answers a second beside 40,000 just meets it.
    bench::report({title + ", 50 queries outstanding", medianOf(ours, &Sample::answersPerSecond), "dnsmasq",
                   medianOf(theirs, &Sample::answersPerSecond), "answers/s", Bound::atLeast, 2.5});
    bench::report(title + ", lost under that load", lost, "queries");
    bench::report({title + ", one query at a time", medianOf(ours, &Sample::latency), "nsd asked directly",
                   bench::median(rounds, [next = direct.begin()]() mutable { return *next++; }), "µs", Bound::atMost,
                   1.5});
    bench::report(title + ", one query at a time through dnsmasq", medianOf(theirs, &Sample::latency), "µs");
}

/// dnsmasq answers on one thread, and so does the relay here: the ratio is the work of one core, where the rows
/// above give that of all the relay's loops.
void compareOneLoop(IPv4Address ourAddress, IPv4Address dnsmasqAddress) {
    int threadsLeft = 1;
    // Given to the forwarder as its way to start threads. The first call starts one; later calls
    // return an error text in place of a thread, and start() still has to succeed with that one
    // loop. It refers to `threadsLeft`, which is declared before the forwarder and so outlives it.
    auto oneThread = [&](std::function<void()> body) -> std::optional<std::string> {
        if (threadsLeft == 0) return "held to one loop";
        --threadsLeft;
        return startDetached(std::move(body));
    };
    DNSForwarder forwarder(53, ourAddress, {}, LoopbackUpstream::allowed, oneThread);
    forwarder.setUpstream(DNSUpstream{{upstream}, "lo"});
    if (auto failure = forwarder.start()) throw std::runtime_error(*failure);
    startDnsmasq(dnsmasqAddress, {});
    std::vector<Sample> ours;
    std::vector<Sample> theirs;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(measure(ourAddress));
        theirs.push_back(measure(dnsmasqAddress));
    }
    bench::report({"DNS forwarder held to one loop, 50 queries outstanding", medianOf(ours, &Sample::answersPerSecond),
                   "dnsmasq", medianOf(theirs, &Sample::answersPerSecond), "answers/s", Bound::atLeast, 0.8});
}

/// What a thread or a process has spent on the processors since it began, as the scheduler counts it.
double processorSeconds(const std::string& schedstat) {
    // The first number in the file is nanoseconds: 2,500,000 gives 0.0025 s. A file that cannot be
    // opened, as when the thread has ended, leaves 0.
    std::ifstream file(schedstat);
    double nanoseconds = 0;
    file >> nanoseconds;
    return nanoseconds * 1e-9;
}

/// Of the relay's loops in this process.
double relaysProcessorSeconds() {
    double total = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
    while (const dirent* task = ::readdir(tasks.get())) {
        std::string directory = fmt::format("/proc/self/task/{}/", task->d_name);
        std::ifstream comm(directory + "comm");
        std::string name;
        // The name picks out the relay's threads, so the time this program spends on asking is not
        // charged to them. The entries . and .. come up too: the first has no comm file, and the
        // second leads to the process's own.
        if (std::getline(comm, name) && name == "nimbrel-dns") total += processorSeconds(directory + "schedstat");
    }
    return total;
}

/// Asks one query every 1 / `rate` s for `duration` and reads the answers meanwhile; gives the number answered.
int askAtAPace(IPv4Address server, int rate, Seconds duration) {
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
    sockaddr_in address = Sockets::socketAddress(server, 53);
    int answered = 0;
    int count = static_cast<int>(rate * duration);
    // The socket does not block, so this takes whatever has arrived and stops when recv has
    // nothing more.
    auto readAnswers = [&] {
        std::array<std::uint8_t, 512> reply{};
        while (::recv(socket.get(), reply.data(), reply.size(), 0) > 0) ++answered;
    };
    Seconds start = Clock::system().uptime();
    for (int index = 0; index < count; ++index) {
        Bytes query = DNSMessage::encodeQuery(static_cast<std::uint16_t>(index), name(index), DNSMessage::typeA, 1232);
        ::sendto(socket.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Counted from the start and not from the last query, so delays do not add up. At 1,000 a
        // second the query after index 4 is due at 5 ms; if that has passed, the loop below is
        // skipped and the next query goes out at once.
        Seconds next = start + (index + 1) / static_cast<double>(rate);
        for (Seconds left; (left = next - Clock::system().uptime()) > 0;) {
            Sockets::waitReadable(socket.get(), left);
            readAnswers();
        }
    }
    // Late answers get up to another 0.5 s, and the wait ends early once as many have come as were
    // asked.
    for (Deadline last(0.5); answered < count && !last.expired();) {
        Sockets::waitReadable(socket.get(), last.remaining());
        readAnswers();
    }
    return answered;
}

/// The processor time of one query, in microseconds, at a pace; fails when a query went unanswered.
double processorTimeAQuery(IPv4Address server, int rate, const std::function<double()>& spent) {
    // Gives 300 queries at 100 a second, 2,000 at 1,000 and 10,000 at 5,000, the last being as
    // many as there are names.
    Seconds duration = rate >= 1000 ? 2 : 3;
    double before = spent();
    int answered = askAtAPace(server, rate, duration);
    // Also keeps the division below from a zero count, since `rate * duration` is above zero.
    if (answered < static_cast<int>(rate * duration))
        throw std::runtime_error(fmt::format("{} answered {} of {}", server.description(), answered, rate * duration));
    // 0.03 s spent on 2,000 answers is 15 µs for each.
    return (spent() - before) / answered * 1e6;
}

/// Queries spaced out, as a machine asks them, and not back to back: the processor time that each costs the relay's
/// loops and dnsmasq, which are both at rest between them.
void compareProcessorTime(IPv4Address ourAddress, IPv4Address dnsmasqAddress) {
    DNSForwarder forwarder(53, ourAddress, {}, LoopbackUpstream::allowed);
    forwarder.setUpstream(DNSUpstream{{upstream}, "lo"});
    if (auto failure = forwarder.start()) throw std::runtime_error(*failure);
    // Unlike startDnsmasq(), this run needs a pid file, to find the process whose schedstat is
    // read. That file counts the main thread, which is where dnsmasq answers.
    test::writeFile("/run/lab/dnsmasq-paced.conf", fmt::format("listen-address={}\nserver={}\n",
                                                               dnsmasqAddress.description(), upstream.description()));
    test::shell(
        "dnsmasq -C /run/lab/dnsmasq-paced.conf --cache-size=0 --bind-interfaces --no-resolv --no-hosts --user=root "
        "--pid-file=/run/lab/dnsmasq-paced.pid >/dev/null 2>&1");
    std::string dnsmasq = Text::trimWhitespace(test::readFile("/run/lab/dnsmasq-paced.pid"));
    auto dnsmasqSpent = [&] { return processorSeconds("/proc/" + dnsmasq + "/schedstat"); };
    for (int rate : {100, 1000, 5000}) {
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int round = 0; round < 3; ++round) {
            ours.push_back(processorTimeAQuery(ourAddress, rate, relaysProcessorSeconds));
            theirs.push_back(processorTimeAQuery(dnsmasqAddress, rate, dnsmasqSpent));
        }
        // Sorts the three samples in place and takes the second.
        auto middle = [](std::vector<double>& samples) {
            std::ranges::sort(samples);
            return samples[samples.size() / 2];
        };
        bench::report({fmt::format("DNS forwarder's processor time a query, {} spaced queries a second",
                                   rate == 100    ? "100"
                                   : rate == 1000 ? "1,000"
                                                  : "5,000"),
                       middle(ours), "dnsmasq", middle(theirs), "µs", Bound::atMost, 1});
    }
}

} // namespace

// The upstream comes first, as everything else asks it. Each comparison has its own pair of
// loopback addresses because all the servers use port 53 and the dnsmasq instances of earlier
// comparisons are left running.
int main() {
    nimbrel::test::enterLab();
    startUpstream();
    compare("DNS forwarder", {}, {127, 0, 0, 3}, {127, 0, 0, 4});

    // The zones have to match what name() makes for even indexes, so that half of the queries fall
    // in a direct zone.
    std::vector<DomainName> zones;
    for (int index = 0; index < directZones; ++index)
        zones.push_back(*DomainName::parse(fmt::format("direct{}.example", index)));
    compare("DNS forwarder with 5,000 direct domains", zones, {127, 0, 0, 5}, {127, 0, 0, 6});
    compareOneLoop({127, 0, 0, 7}, {127, 0, 0, 8});
    compareProcessorTime({127, 0, 0, 9}, {127, 0, 0, 10});
}
