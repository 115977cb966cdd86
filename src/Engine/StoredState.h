#pragma once

#include <set>

#include "Engine/EngineContext.h"
#include "IPC/HelperResponse.h"
#include "Models/GatewayPause.h"
#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"

namespace nimbrel {

/// Why something could not be written; nothing when it was.
using WriteFailure = std::optional<std::string>;

/// The answer to a request whose only way to fail was this write.
inline HelperResponse answer(const WriteFailure& failure) {
    return failure ? HelperResponse(Response::Failure{*failure}) : Response::Ok{};
}

/// What the user has turned on, and which of those stand back for another device.
struct Switches {
    std::set<UUID> enabledIDs;
    std::map<UUID, GatewayPause> gatewayPauses;

    /// Keeps the first of the exits that are on.
    void ensureSingleExit(const NimbrelConfiguration& configuration);
    /// Turns off what the configuration does not hold.
    void dropUnknownIDs(const NimbrelConfiguration& configuration);
    /// Drops the pauses of everything but single-device profiles.
    void dropNeedlessPauses(const NimbrelConfiguration& configuration);
};

/// What the application asked for, kept in "state.json" and "secrets" so that a restart brings it back.
class StoredState {
public:
    /// An engine view with what is worked out once for it. A pure function of the view, so any thread makes it:
    /// for the largest configurations, the digest alone takes a good part of a second.
    class Prepared {
    public:
        explicit Prepared(NimbrelConfiguration view);
        const NimbrelConfiguration& view() const { return configuration; }

    private:
        friend class StoredState;
        struct Derived {
            std::string digest;
            std::vector<IPv4Network> directNetworks;
            std::vector<DomainName> directDomainNames;
            std::vector<IPv4Network> internalNetworks;
        };

        NimbrelConfiguration configuration;
        Derived derived;
    };

    StoredState(const EngineEnvironment& machine, LogCenter& logCenter);

    /// Always an engine view.
    const NimbrelConfiguration& configuration() const { return settings; }
    const SecretsBundle& secrets() const { return bundle; }

    // Worked out once for each configuration: a country's direct set has tens of thousands of lines.
    const std::string& digest() const { return derived.digest; }
    const std::vector<IPv4Network>& directNetworks() const { return derived.directNetworks; }
    const std::vector<DomainName>& directDomainNames() const { return derived.directDomainNames; }
    /// Of every internal profile, turned on or not.
    const std::vector<IPv4Network>& internalNetworks() const { return derived.internalNetworks; }

    /// Whoever changes these calls `saveState`.
    Switches switches;

    bool isOn(UUID id) const { return switches.enabledIDs.contains(id); }
    std::optional<GatewayPause> pause(UUID id) const;
    /// Internal profiles first, in the order of the configuration.
    std::vector<UUID> orderedEnabled() const;

    /// A file that is missing or does not decode is ignored. Gives why a state file that is there was not taken.
    std::optional<std::string> loadState();
    WriteFailure saveState();

    // These write first. When they fail, nothing has changed.
    [[nodiscard]] WriteFailure store(Switches next);
    [[nodiscard]] WriteFailure store(SecretsBundle secrets);
    [[nodiscard]] WriteFailure store(Prepared view, Switches next);
    [[nodiscard]] WriteFailure store(Prepared view, Switches next, SecretsBundle secrets);

private:
    WriteFailure writeState(const NimbrelConfiguration& view, const Switches& on) const;
    WriteFailure write(const std::string& path, const std::string& text) const;
    void adopt(Prepared view);
    void adopt(SecretsBundle secrets);

    const EngineEnvironment& environment;
    LogCenter& logs;
    NimbrelConfiguration settings;
    SecretsBundle bundle;
    Prepared::Derived derived;
};

} // namespace nimbrel
