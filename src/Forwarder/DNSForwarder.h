#pragma once

#include <memory>

#include "Base/Bytes.h"
#include "Base/LockedBox.h"
#include "Forwarder/Admission.h"
#include "Forwarder/DNSForwarderTiming.h"
#include "Forwarder/ThreadStarter.h"
#include "Platform/DNSForwarding.h"

namespace nimbrel {

class QueryResolver;

/// The helper's DNS server. It keeps no cache: names in the direct zones go to those zones' upstream, all others to
/// the main one. Upstreams, handler, counters and events survive a restart.
/// Whether the forwarder takes an upstream on a loopback address.
enum class LoopbackUpstream { refused, allowed };

class DNSForwarder final : public DNSForwarding {
public:
    /// Opens nothing yet. Port 0 lets the system choose. Loopback upstreams are refused unless allowed, for one of
    /// them could be the forwarder itself. The listeners' loops run on threads from `startThread`.
    /// `admit` makes the slots of each run.
    DNSForwarder(std::uint16_t port, IPv4Address address, const DNSForwarderTiming& timing = {},
                 LoopbackUpstream loopback = LoopbackUpstream::refused, ThreadStarter startThread = startDetached,
                 AdmissionMaker admit = fairAdmissions);
    ~DNSForwarder() override;

    std::optional<std::string> start() override;
    void setUpstream(std::optional<DNSUpstream> upstream) override;
    void setDirectZones(std::optional<DNSDirectZones> zones) override;
    void setSessionZones(std::vector<DNSDirectZones> zones) override;
    DirectAnswerHandler onDirectAnswer() const override;
    void setOnDirectAnswer(DirectAnswerHandler handler) override;
    bool probeLocal(Seconds timeout) override;
    std::optional<Seconds> probeUpstream(Seconds timeout) override;
    DNSForwarderStats stats() const override;
    std::uint16_t localPort() const override;
    std::vector<DNSForwarderEvent> drainEvents() override;
    std::map<IPv4Address, std::string> setSharedAddresses(const std::vector<IPv4Address>& addresses) override;
    std::vector<DNSListenerWork> work() const override;
    std::optional<std::string> restart() override;
    void stop() override;

    /// The further addresses being served, in the order of their texts.
    std::vector<IPv4Address> sharedAddresses() const;
    /// Where the main UDP and then the main TCP socket listen; empty while stopped.
    std::vector<std::pair<IPv4Address, std::uint16_t>> listenEndpoints() const;

private:
    struct Serving;

    /// Keeps the first three usable servers; false when there is none.
    bool clean(DNSUpstream& upstream) const;
    std::optional<Bytes> askItself(const Bytes& query, Seconds timeout) const;

    const std::uint16_t requestedPort;
    const IPv4Address bindAddress;
    const LoopbackUpstream loopbackUpstream;
    const ThreadStarter startThread;
    const AdmissionMaker admit;
    const std::shared_ptr<QueryResolver> resolver;
    /// Null while stopped. No query takes this lock.
    LockedBox<std::unique_ptr<Serving>> serving;
};

} // namespace nimbrel
