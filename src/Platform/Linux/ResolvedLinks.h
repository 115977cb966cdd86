#pragma once

#include <span>

#include "Base/Describe.h"
#include "Base/LockedBox.h"
#include "Platform/FileStoring.h"
#include "Platform/Linux/ResolvedClient.h"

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
    ResolvedLinks(ResolvedClient client, std::shared_ptr<FileStoring> store, std::string undoFile);

    const ResolvedClient& client() const { return resolved; }
    bool hasChanges() const { return !changes.value().empty(); }
    /// The links that the record names.
    std::vector<std::string> changedLinks() const;
    /// Takes the claimant's claims as standing, where the run before left the links so, without a word to resolved:
    /// every claim that follows keeps them, until the claimant makes its own.
    void holdOver(Claimant claimant, Claims standing) { claims[claimant] = std::move(standing); }
    /// Whether the claimant's last claim wants anything of a link, whether or not resolved took it.
    bool hasClaims(Claimant claimant) const {
        auto found = claims.find(claimant);
        return found != claims.end() && !found->second.empty();
    }
    /// The link's servers, or else the global ones; none without resolved. May be called from any thread.
    std::vector<std::string> serversOfOthers(const std::string& link) const;

    /// Replaces the claimant's claims and makes all claims true. Throws when resolved cannot be read. A caller
    /// that has just read it passes that on, which saves reading it again.
    Outcome claim(Claimant claimant, Claims wanted, std::optional<ResolvedClient::Settings> current = std::nullopt);
    /// `claim`, whose changes resolved takes while the caller goes on: the record that covers them is on disk and
    /// they are sent. The outcome is theirs once resolved has answered. Claims take turns: the next one, whoever
    /// makes it, first settles this one, and keeps its outcome for its claimant.
    Pending<Outcome> startClaim(Claimant claimant, Claims wanted,
                                std::optional<ResolvedClient::Settings> current = std::nullopt);
    /// Waits for resolved's answer to the last claim, so that the record on disk says what resolved holds, and
    /// forgets the links that are gone. Its failure stays its claimant's.
    void settleLastClaim() noexcept;

private:
    using ChangesByLink = std::map<std::string, LinkChanges>;

    void forgetVanishedLinks();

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
    /// The links' changes that resolved is taking.
    struct SentClaim {
        std::vector<Settling> steps;
        Pending<ResolvedClient::Failures> answers;
    };

    /// Sends the changes of the links in the order given, as resolved sees it.
    SentClaim send(std::span<const std::string> links, ResolvedClient::Settings& current, const Claims& merged);
    /// Records what resolved took, once it has answered.
    Outcome settle(SentClaim claim);
    /// Without a claim the link is given back.
    Settling prepare(const std::string& link, std::uint32_t index, const LinkDNS& current,
                     const LinkClaim* wanted) const;
    void record(const std::string& link, const std::optional<LinkChanges>& made);
    static void recordIn(ChangesByLink& all, const std::string& link, const std::optional<LinkChanges>& made);
    /// Writes the record when it differs from the last, and removes it when it is empty.
    void store(ChangesByLink all);

    ResolvedClient resolved;
    std::shared_ptr<FileStoring> files;
    std::string undoPath;
    std::map<Claimant, Claims> claims;
    LockedBox<ChangesByLink> changes;
    /// The last claim's changes, until resolved has answered them; the next claim is worked out from what they made.
    Pending<> lastClaim;
};

} // namespace nimbrel
