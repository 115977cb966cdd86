#pragma once

#include <map>
#include <set>

#include "Engine/EngineContext.h"
#include "Platform/DNSForwarding.h"
#include "Platform/SplitDNSManaging.h"

namespace nimbrel {

struct ResolverResult {
    /// They were missing or wrong.
    std::vector<SplitDNSEntry> written;
    std::vector<DomainName> removed;
    /// The locations that another program holds, or that could not be written.
    std::vector<std::string> blocked;
    /// Why the system can take none of the settings.
    std::optional<std::string> unavailableReason;

    std::vector<DomainName> domainsWrittenFor(const ResolverOwner& owner) const;
};

/// Keeps one split-DNS setting for each domain that a particular server must answer.
class ResolverUpkeep {
public:
    using OwnerTest = std::function<bool(const ResolverOwner&)>;

    explicit ResolverUpkeep(EngineContext& context) : engine(context) {}

    /// `verify` picks the owners whose drifted settings are written again; without it, all are.
    ResolverResult applyResolvers(const OwnerTest& verify = {});
    void removeOurResolverFiles();
    /// The domains of each session that is on, with the session's DNS through its tunnel; a session without its tunnel
    /// has its names held, and they find no server.
    std::vector<DNSDirectZones> sessionZones() const;
    /// The run before's settings of domains that are held over stay until their sessions have their own, or are no
    /// longer awaited: the next start learns from them what to hold, should this run end too in the meantime.
    void keepHeldOver(const std::vector<DomainName>& domains) { heldOver.insert(domains.begin(), domains.end()); }

private:
    using Entries = std::map<DomainName, SplitDNSEntry>;

    Entries desiredResolverFiles() const;
    /// The domains of the sessions that are on and have yet to connect, which are held until they have: those that the
    /// run before held stay held too.
    std::set<DomainName> awaitedDomains() const;
    void updateSplitDNSWarning(const std::optional<std::string>& reason, const Entries& desired);
    void writeMissing(const Entries& desired, const OwnerTest& verify, ResolverResult& result);
    void noteRefusal(const SplitDNSFailure& failure, ResolverResult& result) const;
    void logWritten(const SplitDNSEntry& entry) const;

    EngineContext& engine;
    /// What this run wrote or found correct: only such a setting can have drifted.
    std::set<DomainName> writtenResolvers;
    /// The run before's, kept as the record of the names held over.
    std::set<DomainName> heldOver;
    /// Why split DNS cannot be used, as last shown in the sessions.
    std::optional<std::string> splitDNSWarning;
};

} // namespace nimbrel
