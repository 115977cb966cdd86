#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Base/Queue.h"
#include "Base/UUID.h"
#include "Net/DomainName.h"
#include "Net/IPv4Address.h"
#include "Platform/SplitDNSTexts.h"

namespace nimbrel {

/// Whose per-domain setting it is.
struct ResolverOwner {
    /// Nothing for the direct list.
    std::optional<UUID> profileID;

    static ResolverOwner profile(UUID id) { return {id}; }
    static ResolverOwner directList() { return {}; }

    bool operator==(const ResolverOwner&) const = default;
};

/// Sends the queries for a domain and its subdomains to these servers.
struct SplitDNSEntry {
    DomainName domain;
    std::vector<IPv4Address> nameservers;
    ResolverOwner owner;
    /// The interface through which the servers are reached.
    std::optional<std::string> link;
    /// Stands on the system's holding place for names as well, beside `link`: when the link vanishes, and its
    /// settings with it, the names find no answer rather than another server, with nothing to be done in between.
    bool alsoHeld = false;

    bool operator==(const SplitDNSEntry&) const = default;
};

/// What the system holds for a domain.
namespace SplitDNS {

struct Ours {
    std::optional<ResolverOwner> owner;
    std::vector<IPv4Address> nameservers;
    bool operator==(const Ours&) const = default;
};
struct Absent {
    bool operator==(const Absent&) const = default;
};
struct Foreign {
    bool operator==(const Foreign&) const = default;
};

} // namespace SplitDNS

using SplitDNSState = std::variant<SplitDNS::Ours, SplitDNS::Absent, SplitDNS::Foreign>;

/// A setting that `apply` accepted inside a batch and that the system then did not take.
struct SplitDNSFailure {
    DomainName domain;
    std::string reason;

    bool operator==(const SplitDNSFailure&) const = default;
};

class SplitDNSManaging {
public:
    virtual ~SplitDNSManaging() = default;

    /// Makes the place for the settings; a failure is ignored.
    virtual void prepare() = 0;
    virtual SplitDNSState state(const DomainName& domain) = 0;
    /// Replaces whatever is there. Throws when the setting cannot be written.
    virtual void apply(const SplitDNSEntry& entry) = 0;
    /// A failure is ignored.
    virtual void remove(const DomainName& domain) = 0;
    /// Ascending.
    virtual std::vector<DomainName> ourDomains() = 0;
    /// Where the setting lives, for messages.
    virtual std::string location(const DomainName& domain) const = 0;

    /// Whether the state already is what the entry wants.
    virtual bool matches(const SplitDNSEntry& entry, const SplitDNSState& current) {
        return current == SplitDNSState(SplitDNS::Ours{entry.owner, entry.nameservers});
    }
    /// Makes programs ask the system's resolver while settings of ours stand there, where another program may have
    /// pointed them past it. Asked before `unavailableReason`; nothing where the settings need no such file.
    virtual void keepResolverInUse() {}
    /// Why split DNS cannot work on this system. Changes nothing.
    virtual std::optional<std::string> unavailableReason() { return std::nullopt; }
    virtual SplitDNSTexts texts() const { return SplitDNSTexts::macOS(); }

    /// Refuses the names of these domains, whose sessions are on and have yet to connect (the run before's too, which
    /// come back with this one), until `releaseHeldOver` lets them go. Nothing where there is no holding place for
    /// names.
    virtual void holdOver(const std::vector<DomainName>& /*domains*/) {}
    /// Lets go of the domains held over that are not among those still awaited.
    virtual void releaseHeldOver(const std::set<DomainName>& /*stillAwaited*/) {}

    /// Runs many readings and changes as one, so that the system is asked once and told once.
    [[nodiscard]] virtual std::vector<SplitDNSFailure> batch(const Job& body) {
        body();
        return {};
    }
};

} // namespace nimbrel
