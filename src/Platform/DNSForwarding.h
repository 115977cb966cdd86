#pragma once

#include <map>

#include "Base/Date.h"
#include "Net/DomainName.h"
#include "Net/IPv4Address.h"

namespace nimbrel {

/// Where queries go.
struct DNSUpstream {
    /// In order of preference.
    std::vector<IPv4Address> servers;
    /// Every socket towards the servers is bound to it; empty for none.
    std::string interface;
    std::uint16_t port = 53;

    bool operator==(const DNSUpstream&) const = default;
};

/// The zones whose names go to an upstream of their own. Of the zones that cover a name, the first listed counts.
struct DNSDirectZones {
    std::vector<DomainName> zones;
    DNSUpstream upstream;

    bool operator==(const DNSDirectZones&) const = default;
};

struct DNSDirectAnswer {
    DomainName zone;
    /// Lower case, without a trailing dot.
    std::string name;
    /// Never empty.
    std::vector<IPv4Address> addresses;
    std::optional<std::uint32_t> ttl;

    bool operator==(const DNSDirectAnswer&) const = default;
};

struct DNSSlowQuery {
    std::string name;
    std::uint16_t type = 0;
    Seconds seconds = 0;
    /// Absent when the forwarder made the reply itself.
    std::optional<IPv4Address> server;

    bool operator==(const DNSSlowQuery&) const = default;
};

/// Every request is either a response or a failure, and may be slow besides.
struct DNSForwarderStats {
    std::int64_t requests = 0;
    std::int64_t responses = 0;
    std::int64_t failures = 0;
    std::int64_t slow = 0;
    std::optional<DNSSlowQuery> lastSlow;

    bool operator==(const DNSForwarderStats&) const = default;
};

struct DNSForwarderEvent {
    enum class Kind { slow, failed };

    Kind kind = Kind::slow;
    std::string name;
    std::uint16_t type = 0;
    Seconds seconds = 0;
    std::optional<IPv4Address> server;

    bool operator==(const DNSForwarderEvent&) const = default;
};

/// What one address of the relay has done since it was bound. A relay that takes and answers datagrams is busy, not
/// dead, however many of the probes a flood crowds out.
struct DNSListenerWork {
    IPv4Address address;
    /// Of the loops that serve it; a loop with nothing to do makes none.
    std::int64_t turns = 0;
    /// Datagrams read from its socket.
    std::int64_t taken = 0;
    /// Datagrams sent from it.
    std::int64_t answered = 0;
    /// By the system, for want of room in the socket's queue.
    std::int64_t dropped = 0;
    /// Whether a datagram waits to be read.
    bool waiting = false;

    bool operator==(const DNSListenerWork&) const = default;
};

/// The local DNS relay of the exit. Every operation may be called from any thread, and none throws.
class DNSForwarding {
public:
    using DirectAnswerHandler = std::function<void(const DNSDirectAnswer&)>;

    virtual ~DNSForwarding() = default;

    /// Nothing when it serves, also when it did already; else why it could not listen.
    [[nodiscard]] virtual std::optional<std::string> start() = 0;
    virtual void setUpstream(std::optional<DNSUpstream> upstream) = 0;
    virtual void setDirectZones(std::optional<DNSDirectZones> zones) = 0;
    /// Zones that go to upstreams of their own and are not direct: their answers are handed to nobody. They come
    /// before the direct zones, and those of an upstream without servers fail.
    virtual void setSessionZones(std::vector<DNSDirectZones> zones) = 0;

    /// Called on the forwarder's own threads, several at once, before the client gets its reply. May be empty.
    virtual DirectAnswerHandler onDirectAnswer() const = 0;
    virtual void setOnDirectAnswer(DirectAnswerHandler handler) = 0;

    /// Whether the forwarder answers a query that needs no upstream. Blocks.
    virtual bool probeLocal(Seconds timeout) = 0;
    /// How long a query through the main upstream took; nothing when it failed. Blocks.
    virtual std::optional<Seconds> probeUpstream(Seconds timeout) = 0;

    virtual DNSForwarderStats stats() const = 0;
    /// 0 while stopped.
    virtual std::uint16_t localPort() const = 0;
    /// The slow and failed queries since the last call, oldest first.
    virtual std::vector<DNSForwarderEvent> drainEvents() = 0;

    /// Serves exactly these further addresses, until `stop`. Gives the system's error text for each that it cannot.
    virtual std::map<IPv4Address, std::string> setSharedAddresses(const std::vector<IPv4Address>& addresses) = 0;
    /// Of the main address and then each further one; empty while stopped.
    virtual std::vector<DNSListenerWork> work() const = 0;
    /// Serves on with fresh loops, as `start` when stopped. The sockets are handed over to them and stay bound
    /// throughout, so that nobody else can take an address in between; the queries under way are still answered.
    [[nodiscard]] virtual std::optional<std::string> restart() = 0;
    virtual void stop() = 0;
};

} // namespace nimbrel
