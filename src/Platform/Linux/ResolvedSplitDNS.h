#pragma once

#include <set>

#include "Platform/Linux/HoldServer.h"
#include "Platform/Linux/PlaceholderLink.h"
#include "Platform/Linux/ResolvConf.h"
#include "Platform/Linux/ResolvedLinks.h"
#include "Platform/ResolverDirectorySplitDNS.h"

namespace nimbrel {

/// Linux ignores the resolver files. They stay as the record of what is ours, and systemd-resolved makes them true on
/// each entry's link. While an entry has no link its names fail, rather than go to some other DNS.
class ResolvedSplitDNS final : public ResolverDirectorySplitDNS {
public:
    /// resolved takes 256 for a link; the rest is left for others.
    static constexpr std::size_t domainsPerLink = 240;
    static constexpr const char* holdingLink = "nimbrel-hold";

    /// Whether the hold outlasts the process, where systemd keeps it, for the helper that follows.
    enum class HoldOverRestart { ends, kept };

    /// `keptHold` is the hold that the run before left with systemd.
    ResolvedSplitDNS(std::shared_ptr<FileStoring> store, std::string resolverDirectory,
                     std::shared_ptr<ResolvConf> file, std::shared_ptr<ResolvedLinks> links,
                     HoldOverRestart overRestart = HoldOverRestart::ends,
                     std::optional<FileDescriptor> keptHold = std::nullopt,
                     std::shared_ptr<const HoldServing> serving = std::make_shared<RefusingHold>())
        : ResolverDirectorySplitDNS(std::move(store), std::move(resolverDirectory)),
          resolvConf(std::move(file)),
          resolved(std::move(links)),
          holdOverRestart(overRestart),
          previousHold(std::move(keptHold)),
          holdServing(std::move(serving)),
          refusingServer(holdServing->address()) {}

    /// `ours` only while the link really carries the setting.
    SplitDNSState state(const DomainName& domain) override;
    void apply(const SplitDNSEntry& entry) override;
    void remove(const DomainName& domain) override;
    bool matches(const SplitDNSEntry& entry, const SplitDNSState& current) override;
    /// Takes /etc/resolv.conf back for resolved while domains of ours stand, unless it names the exit's relay, which
    /// sends them where resolved would.
    void keepResolverInUse() override;
    std::optional<std::string> unavailableReason() override;
    std::vector<SplitDNSFailure> batch(const Job& body) override;
    /// On the hold alone, as the domains of a session whose link has gone.
    void holdOver(const std::vector<DomainName>& domains) override;
    void releaseHeldOver(const std::set<DomainName>& stillAwaited) override;

private:
    bool isCarried(const SplitDNSEntry& entry);
    /// The exit's file names only its relay, which sends each domain of ours to where resolved has it.
    bool fileNamesTheRelay() const;
    void holdResolvConf();
    void releaseResolvConf();
    /// `unheld` gets the domains that would stand beside their link on the hold, but find it full.
    ResolvedLinks::Claims wantedClaims(std::set<DomainName>& unheld) const;
    std::vector<SplitDNSFailure> commit();
    void makeHold();
    void endHold();
    void commitUnlessInBatch();

    std::shared_ptr<ResolvConf> resolvConf;
    std::shared_ptr<ResolvedLinks> resolved;
    /// What this run has applied.
    std::map<DomainName, SplitDNSEntry> entries;
    /// The run before's, for as long as their sessions are coming back.
    std::set<DomainName> heldOver;
    std::optional<PlaceholderLink> holder;
    HoldOverRestart holdOverRestart;
    std::optional<FileDescriptor> previousHold;
    /// Whether systemd has a copy of the hold's descriptor.
    bool holdIsKept = false;
    std::shared_ptr<const HoldServing> holdServing;
    const std::string refusingServer;
    /// Reads the holder's device, so it goes first.
    std::shared_ptr<void> holdServer;

    bool inBatch = false;
    /// Whether resolved has yet to hear of a change, or did not take the last one.
    bool needsCommit = false;
    /// resolved's settings, read once a batch; nothing when that failed.
    std::optional<ResolvedClient::Settings> reading;
    bool triedReading = false;
};

} // namespace nimbrel
