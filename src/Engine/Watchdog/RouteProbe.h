#pragma once

#include <set>
#include <variant>

#include "Engine/EngineContext.h"
#include "Engine/NetworkView.h"
#include "Engine/Watchdog/ProbeVerdicts.h"

namespace nimbrel {

class FenceKeeping;

class DNSForwarding;
class RouteManaging;
struct ExitProfile;
struct ExitSession;
struct InternalProfile;
struct InternalSession;

/// Asks the kernel where it would send a few addresses of a profile, and compares that with where they belong.
/// What the engine knows is taken on its queue; the questions are then asked on another thread, where names are
/// looked up and the relay waits for its answers, and the answer comes back to the queue to be kept and told. So a
/// probe holds up nothing of the engine's but its own request.
class RouteProbe {
public:
    /// What the kernel and the relay said.
    struct Answer {
        RouteProbeReport report;
        /// Nothing when the table could not be read: the last sighting then stays.
        std::optional<std::vector<KernelRoute>> foreignFullTunnel;
    };

    /// On the engine's queue. Nothing for an id that the configuration does not hold.
    static std::optional<RouteProbe> prepare(EngineContext& engine, UUID id);
    /// On any thread. Blocks while names are looked up and the relay is asked.
    Answer ask() const;
    /// On the engine's queue again: notes what the probe saw, and tells of it.
    static RouteProbeReport keep(EngineContext& engine, Answer answer);

private:
    using Line = RouteProbeReport::Line;
    using Address = std::optional<IPv4Address>;

    struct Expectation {
        /// As the report shows it.
        std::string name;
        bool isPhysical = false;
        /// While it is up.
        std::optional<std::string> tunnel;
    };
    /// Where an address goes, once it is known.
    struct AddressQuestion {
        std::string label;
        Address known;
        /// When the address is not known: a name to look up outside every tunnel.
        std::optional<PhysicalLookup> lookup;
        Expectation wanted;
        /// The note when there is no address.
        std::string unknown;
        std::string remark;
    };
    /// Whether the exit's relay answers, and the exit's DNS behind it.
    struct RelayQuestion {
        std::string label;
        std::string tunnel;
        std::string servers;
    };
    using Question = std::variant<Line, AddressQuestion, RelayQuestion>;

    /// The services that `ask` uses, which may be called from any thread, and the engine's knowledge that it needs.
    struct Means {
        std::shared_ptr<RouteManaging> routes;
        std::shared_ptr<NetworkProbing> network;
        std::shared_ptr<DNSForwarding> relay;
        std::set<std::string> ourInterfaces;
        std::string routeLookupFailed;
        /// Asked, off the engine's queue, whether a rule of another program leads the traffic past ours.
        std::shared_ptr<FenceKeeping> fence;
    };

    RouteProbe(EngineContext& engine, UUID id);

    Expectation viaPhysical() const;
    Expectation viaExit(const std::optional<std::string>& tunnel) const;

    std::vector<Question> questions(const InternalProfile& profile) const;
    std::vector<Question> questions(const ExitProfile& profile) const;
    Question serverQuestion(const std::string& label, Address known, const std::string& host,
                            const Expectation& wanted) const;
    Question addressQuestion(const InternalProfile& profile, const InternalSession* session,
                             const Expectation& tunnel) const;
    Question dnsQuestion(const InternalProfile& profile, const InternalSession* session,
                         const Expectation& tunnel) const;
    Question exitDNSQuestion(const ExitSession& session) const;

    Line answer(const Question& question) const;
    Line answer(const AddressQuestion& question) const;
    Line answer(const RelayQuestion& question) const;
    ProbeVerdicts::InterfaceRole roleOf(const std::optional<std::string>& interface) const;

    EngineContext* engine;
    UUID id;
    /// Read afresh, and for this report only: the monitor finds a change by comparing with the engine's own reading.
    std::optional<PhysicalNetwork> physical;
    std::vector<Question> asked;
    Means means;
};

} // namespace nimbrel
