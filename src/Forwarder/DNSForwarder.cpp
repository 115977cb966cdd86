/*
 * Keeps the listeners of a DNS relay in step with start, restart and stop, and passes settings on
 * to a resolver that outlives them. What exists only while running sits in one object behind a
 * lock: null means stopped, and destroying it closes the listeners' sockets and ends their loops.
 * Sockets are bound first, then a run with fresh slots is made, then loops are started on both.
 * Settings, counters and events go to the resolver and need no running listener. The probes send a
 * real datagram to the relay's own port, so they exercise the sockets and loops as a client would.
 */
#include "Forwarder/DNSForwarder.h"

#include <thread>

#include "Base/Clock.h"
#include "Base/Collections.h"
#include "Forwarder/DNSListener.h"
#include "Localization/L10n.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

constexpr std::size_t mostServers = 3;
constexpr std::uint16_t localProbeID = 0xC011;
constexpr std::uint16_t upstreamProbeID = 0xC012;
constexpr std::uint16_t probePayloadSize = 512;
/// A shared network has a few guests; the machine itself asks far more.
constexpr int sharedLoops = 1;

/// A few loops keep a burst of queries from waiting behind one another, and more would only wake in vain.
int mainLoops() {
    // The count may be 0 where the system can't tell it, and the lower bound turns that into 2; 16
    // processors give 4.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2U, 4U));
}

/// The UDP port that the system chooses may be taken for TCP, so such a choice is made a few times.
auto bindMain(IPv4Address address, std::uint16_t port, int backlog) {
    // A fixed port gets one attempt, since asking again would name the same port. The last
    // attempt's error is what the caller sees.
    for (int attemptsLeft = port == 0 ? 5 : 1;;) {
        auto sockets = ListeningSockets::bind(address, port, backlog);
        if (sockets || --attemptsLeft == 0) return sockets;
    }
}

} // namespace

struct DNSForwarder::Serving {
    Serving(std::uint16_t bound, std::shared_ptr<ForwarderRun> shared, DNSListener listener)
        : port(bound), run(std::move(shared)), main(std::move(listener)) {}

    // The port really bound, known only after binding when 0 was requested. Guests' listeners are
    // bound to the same one.
    std::uint16_t port;
    std::shared_ptr<ForwarderRun> run;
    DNSListener main;
    std::map<IPv4Address, DNSListener> shared;
};

DNSForwarder::DNSForwarder(std::uint16_t port, IPv4Address address, const DNSForwarderTiming& timing,
                           LoopbackUpstream loopback, ThreadStarter threads, AdmissionMaker admissions)
    : requestedPort(port),
      bindAddress(address),
      loopbackUpstream(loopback),
      startThread(std::move(threads)),
      admit(std::move(admissions)),
      resolver(std::make_shared<QueryResolver>(timing)) {}

// Defined here because destroying the box needs the complete `Serving`, which the header only
// declares.
DNSForwarder::~DNSForwarder() = default;

std::optional<std::string> DNSForwarder::start() {
    return serving.withLock([this](auto& current) -> std::optional<std::string> {
        // Starting what already runs counts as success and changes nothing.
        if (current) return std::nullopt;
        auto sockets = bindMain(bindAddress, requestedPort, resolver->timing.maxTCP);
        if (!sockets) return tr("порт %@ занят: %@", requestedPort == 0 ? 53 : requestedPort, sockets.error());
        // Read before the sockets are moved into the listener.
        std::uint16_t port = (*sockets)->port();
        auto run = std::make_shared<ForwarderRun>(resolver, admit);
        // On failure the listener has closed the sockets itself and `current` is still null, so a
        // later start begins afresh.
        auto listener = DNSListener::start(std::move(*sockets), run, "nimbrel-dns", mainLoops(), startThread);
        if (!listener) return listener.error();
        current = std::make_unique<Serving>(port, std::move(run), std::move(*listener));
        return std::nullopt;
    });
}

std::optional<std::string> DNSForwarder::restart() {
    // The outer optional tells whether anything was running, the inner one carries the failure.
    // `start()` takes the lock itself, so it is called only after this one is released.
    auto handedOver = serving.withLock([this](auto& current) -> std::optional<std::optional<std::string>> {
        if (!current) return std::nullopt;
        // Queries of the loops until now keep the slots of the run until now, and take none of the fresh one.
        auto run = std::make_shared<ForwarderRun>(resolver, admit);
        // The main listener goes first: if its new loops can't start, it keeps the old ones, and
        // returning here leaves the guests and the stored run untouched as well.
        if (auto failure = current->main.handOver(run, mainLoops(), startThread)) return failure;
        for (auto& [address, listener] : current->shared) {
            // A guests' listener that keeps its loops still serves, and the main one has been renewed.
            [[maybe_unused]] auto failure = listener.handOver(run, sharedLoops, startThread);
        }
        // Stored so that guests' listeners added later share the slots of the new run.
        current->run = std::move(run);
        // An outer value with an empty inner one: handed over without failure. A plain
        // `std::nullopt` would read as not running and lead to `start()`.
        return std::optional<std::string>();
    });
    return handedOver ? *handedOver : start();
}

std::vector<DNSListenerWork> DNSForwarder::work() const {
    return serving.withLock([](const auto& current) {
        std::vector<DNSListenerWork> done;
        if (!current) return done;
        // The main listener's work comes first, then the guests' in the order of the map.
        done.push_back(current->main.work());
        for (const auto& [address, listener] : current->shared) done.push_back(listener.work());
        return done;
    });
}

void DNSForwarder::stop() {
    // Under the lock, so that a start on another thread finds the port free.
    serving.withLock([](auto& current) { current.reset(); });
}

std::uint16_t DNSForwarder::localPort() const {
    // 0 stands for stopped, and `askItself` relies on that.
    return serving.withLock([](const auto& current) -> std::uint16_t { return current ? current->port : 0; });
}

// While stopped this does nothing and reports no failure. The addresses are kept only in
// `Serving`, so after a stop and a start they have to be set again.
std::map<IPv4Address, std::string> DNSForwarder::setSharedAddresses(const std::vector<IPv4Address>& addresses) {
    std::map<IPv4Address, std::string> failures;
    serving.withLock([&](auto& current) {
        if (!current) return;
        // Erasing an entry destroys its listener, which closes its sockets.
        std::erase_if(current->shared, [&](const auto& entry) { return !contains(addresses, entry.first); });
        for (IPv4Address address : addresses) {
            // Listeners already running are left undisturbed, and an address listed twice is
            // skipped the second time once the first has been bound.
            if (address == bindAddress || current->shared.contains(address)) continue;
            auto listener = ListeningSockets::bind(address, current->port, resolver->timing.maxTCP,
                                                   ListeningSockets::Clients::ownNetworkOnly)
                                .and_then([&](auto sockets) {
                                    return DNSListener::start(std::move(sockets), current->run, "nimbrel-dns-shared",
                                                              sharedLoops, startThread);
                                });
            if (listener) {
                current->shared.try_emplace(address, std::move(*listener));
            } else {
                // A failed address isn't stored, so the next call with it tries again; the other
                // addresses are still served.
                failures[address] = listener.error();
            }
        }
    });
    return failures;
}

std::vector<IPv4Address> DNSForwarder::sharedAddresses() const {
    auto addresses = serving.withLock([](const auto& current) {
        if (!current) return std::vector<IPv4Address>();
        return mapped(current->shared, [](const auto& entry) { return entry.first; });
    });
    std::ranges::sort(addresses, {}, &IPv4Address::description);
    return addresses;
}

std::vector<std::pair<IPv4Address, std::uint16_t>> DNSForwarder::listenEndpoints() const {
    return serving.withLock([](const auto& current) {
        return current ? current->main.endpoints() : std::vector<ListeningSockets::Endpoint>();
    });
}

bool DNSForwarder::clean(DNSUpstream& upstream) const {
    std::erase_if(upstream.servers, [this](IPv4Address server) {
        return server.isUnspecified() || server.isMulticast() ||
               (server.isLoopback() && loopbackUpstream == LoopbackUpstream::refused);
    });
    // The minimum matters, as a plain resize to three would pad a shorter list with default
    // addresses.
    upstream.servers.resize(std::min(upstream.servers.size(), mostServers));
    return !upstream.servers.empty();
}

void DNSForwarder::setUpstream(std::optional<DNSUpstream> upstream) {
    // An upstream without a usable server is passed on as none at all.
    if (upstream && !clean(*upstream)) upstream.reset();
    resolver->setUpstream(std::move(upstream));
}

void DNSForwarder::setDirectZones(std::optional<DNSDirectZones> zones) {
    // Without a usable server the direct zones are dropped whole, unlike the session zones below,
    // which stay with an empty list.
    if (zones && !clean(zones->upstream)) zones.reset();
    resolver->setDirectZones(std::move(zones));
}

void DNSForwarder::setSessionZones(std::vector<DNSDirectZones> zones) {
    // A zone left without servers fails its names rather than giving them to another upstream.
    for (DNSDirectZones& each : zones) std::ignore = clean(each.upstream);
    resolver->setSessionZones(std::move(zones));
}

DNSForwarding::DirectAnswerHandler DNSForwarder::onDirectAnswer() const {
    return resolver->onDirectAnswer.value();
}

void DNSForwarder::setOnDirectAnswer(DirectAnswerHandler handler) {
    resolver->onDirectAnswer.set(std::move(handler));
}

DNSForwarderStats DNSForwarder::stats() const {
    return resolver->journal.withLock([](const QueryJournal& journal) { return journal.stats(); });
}

std::vector<DNSForwarderEvent> DNSForwarder::drainEvents() {
    return resolver->journal.withLock([](QueryJournal& journal) { return journal.drainEvents(); });
}

std::optional<Bytes> DNSForwarder::askItself(const Bytes& query, Seconds timeout) const {
    // The lock is held only while the port is read, so waiting for the reply doesn't hold up a
    // stop or restart.
    std::uint16_t port = localPort();
    if (port == 0) return std::nullopt;
    // Datagrams shorter than a DNS header are not accepted as the reply, so callers may read the
    // header's fields.
    auto reply = Sockets::udpExchange(bindAddress, port, query, timeout, std::nullopt, std::nullopt,
                                      [](ByteView datagram) { return datagram.size() >= DNSMessage::headerSize; });
    return reply ? std::optional(std::move(*reply)) : std::nullopt;
}

bool DNSForwarder::probeLocal(Seconds timeout) {
    Bytes query = DNSMessage::encodeQuery(localProbeID, DNSQuery::selfTestName, DNSMessage::typeA, probePayloadSize);
    auto reply = askItself(query, timeout);
    // The expected answer is built from the very query sent, and the reply has to equal it
    // entirely; some answer from another server on the port isn't enough.
    return reply && reply == DNSQuery::parse(query)->localAnswer();
}

std::optional<Seconds> DNSForwarder::probeUpstream(Seconds timeout) {
    Seconds start = Clock::system().uptime();
    auto reply =
        askItself(DNSMessage::encodeQuery(upstreamProbeID, ".", DNSMessage::typeNS, probePayloadSize), timeout);
    if (!reply) return std::nullopt;
    std::uint8_t rcode = DNSMessage::rcode(*reply);
    // A name error still proves that an upstream answered. Other codes, such as a server failure,
    // count as no answer.
    if (rcode != DNSMessage::rcodeNoError && rcode != DNSMessage::rcodeNameError) return std::nullopt;
    // The time covers the whole way through the relay's own socket and loop, not the upstream's
    // share alone.
    return Clock::system().uptime() - start;
}

} // namespace nimbrel
