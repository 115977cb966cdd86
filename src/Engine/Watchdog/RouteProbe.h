#pragma once

#include "Engine/EngineContext.h"
#include "Engine/Watchdog/ProbeVerdicts.h"

namespace nimbrel {

struct ExitProfile;
struct ExitSession;
struct InternalProfile;
struct InternalSession;

/// Asks the kernel where it would send a few addresses of a profile, and compares that with where they belong.
class RouteProbe {
public:
    explicit RouteProbe(EngineContext& context);

    /// Nothing for an id that the configuration does not hold. Blocks while names are looked up and the relay is asked.
    std::optional<RouteProbeReport> run(UUID id) const;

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

    Expectation viaPhysical() const;
    Expectation viaExit(const std::optional<std::string>& tunnel) const;

    std::vector<Line> lines(const InternalProfile& profile) const;
    std::vector<Line> lines(const ExitProfile& profile) const;
    Line serverLine(const std::string& label, Address known, const std::string& host, const Expectation& wanted) const;
    Line addressLine(const InternalProfile& profile, const InternalSession* session, const Expectation& tunnel) const;
    Line dnsLine(const InternalProfile& profile, const InternalSession* session, const Expectation& tunnel) const;
    Line exitDNSProbeLine(const ExitSession& session) const;
    /// `unknown` is the note when there is no address.
    Line probeLine(const std::string& label, Address address, const Expectation& wanted,
                   const std::string& unknown = {}, const std::string& remark = {}) const;
    ProbeVerdicts::InterfaceRole roleOf(const std::optional<std::string>& interface) const;

    EngineContext& engine;
    /// Read afresh, and for this report only: the monitor finds a change by comparing with the engine's own reading.
    const std::optional<PhysicalNetwork> physical;
};

} // namespace nimbrel
