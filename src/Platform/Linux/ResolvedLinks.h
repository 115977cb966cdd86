#pragma once

#include <span>

#include "Base/Describe.h"
#include "Base/LockedBox.h"
#include "Platform/FileStoring.h"
#include "Platform/Linux/Resolvectl.h"

namespace nimbrel {

/// What the helper wants of one link, on top of what others have set there.
struct LinkClaim {
    std::vector<std::string> servers;
    /// Without the "~"; "." is every name.
    std::vector<std::string> domains;
    std::optional<bool> defaultRoute;
    /// Takes the others' domains off the link while the claim lasts.
    bool hidesOtherDomains = false;
};

/// How a link differs from what others made of it.
struct LinkChanges {
    /// Tells the link from a later one with the same name.
    std::uint32_t index = 0;
    std::vector<std::string> addedServers;
    std::vector<std::string> addedDomains;
    std::vector<std::string> hiddenDomains;
    bool hadDefaultRoute = false;
    bool gaveDefaultRoute = false;

    bool operator==(const LinkChanges&) const = default;
};
BOOST_DESCRIBE_STRUCT(LinkChanges, (),
                      (index, addedServers, addedDomains, hiddenDomains, hadDefaultRoute, gaveDefaultRoute))

/// Lays the helper's claims over the link settings of systemd-resolved, and takes them off again. What others set on
/// a link, before or meanwhile, is kept and is all that remains afterwards.
class ResolvedLinks {
public:
    enum class Claimant { splitDNS, exit };
    using Claims = std::map<std::string, LinkClaim>;

    struct Outcome {
        bool changed = false;
        /// By link. A link that does not exist is skipped, and is no failure.
        std::map<std::string, std::string> failures;
    };

    /// Takes over the changes that an earlier run recorded in the file; the first `claim` undoes them.
    ResolvedLinks(Resolvectl resolvectl, std::shared_ptr<FileStoring> store, std::string undoFile);

    const Resolvectl& tool() const { return resolved; }
    bool hasChanges() const { return !changes.value().empty(); }
    /// The link's servers, or else the global ones; none without resolved. May be called from any thread.
    std::vector<std::string> serversOfOthers(const std::string& link) const;

    /// Replaces the claimant's claims and makes all claims true. Throws when resolved cannot be read. A caller
    /// that has just read it passes that on, which saves reading it again.
    Outcome claim(Claimant claimant, Claims wanted, std::optional<Resolvectl::Settings> current = std::nullopt);
    /// The first half of `claim`: what is owed is on disk and the changes are sent, and resolved takes them while the
    /// caller goes on. The next claim waits for them first.
    void startClaim(Claimant claimant, Claims wanted, std::optional<Resolvectl::Settings> current = std::nullopt);
    /// The second half: waits for resolved's answers to the claimant's last claim and gives its outcome.
    Outcome settleClaim(Claimant claimant);

private:
    using ChangesByLink = std::map<std::string, LinkChanges>;

    /// The way of one link from what it has to what it is to have.
    struct Settling {
        std::string link;
        std::uint32_t index = 0;
        LinkDNS current;
        /// None: the link is given back to resolved whole.
        std::optional<LinkDNS> wanted;
        /// What the record says once the change is made.
        std::optional<LinkChanges> recorded;
        bool changes = false;
    };

    Claims mergedClaims() const;
    /// A claim whose changes resolved is taking.
    struct Unsettled {
        Claimant claimant;
        std::vector<Settling> steps;
        Resolvectl::SentChanges sent;
    };

    /// Sends the changes of the links in the order given, as resolved sees it.
    Unsettled send(Claimant claimant, std::span<const std::string> links, Resolvectl::Settings& current,
                   const Claims& merged);
    /// Records what resolved took, once it has answered.
    Outcome settle(Unsettled claim);
    void settleAnyUnsettled();
    /// Without a claim the link is given back.
    Settling prepare(const std::string& link, std::uint32_t index, const LinkDNS& current,
                     const LinkClaim* wanted) const;
    void record(const std::string& link, const std::optional<LinkChanges>& made);
    static void recordIn(ChangesByLink& all, const std::string& link, const std::optional<LinkChanges>& made);
    /// Writes the record when it differs from the last, and removes it when it is empty.
    void store(ChangesByLink all);

    Resolvectl resolved;
    std::shared_ptr<FileStoring> files;
    std::string undoPath;
    std::map<Claimant, Claims> claims;
    LockedBox<ChangesByLink> changes;
    std::optional<Unsettled> unsettled;
    /// By claimant, the outcome of a claim that was settled before its claimant asked.
    std::map<Claimant, Outcome> settled;
};

} // namespace nimbrel
