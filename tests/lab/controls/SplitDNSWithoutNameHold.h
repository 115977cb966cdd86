/*
 * Passes calls on to the split DNS manager it is given, changing nothing but the entries, which
 * lose their alsoHeld flag on the way. Applying and matching strip the flag through the same
 * function, so the wrapped manager judges a domain's state by the entry it was really given.
 * Nothing is stored here besides the wrapped manager.
 */
#pragma once

#include "Platform/SplitDNSManaging.h"

namespace nimbrel::lab {

/// A session's names stand on its link alone, never also on the hold, to show what the hold keeps in while the link
/// goes and comes.
class SplitDNSWithoutNameHold final : public SplitDNSManaging {
public:
    explicit SplitDNSWithoutNameHold(std::shared_ptr<SplitDNSManaging> machine) : splitDNS(std::move(machine)) {}

    void prepare() override { splitDNS->prepare(); }
    SplitDNSState state(const DomainName& domain) override { return splitDNS->state(domain); }
    void apply(const SplitDNSEntry& entry) override { splitDNS->apply(unheld(entry)); }
    void remove(const DomainName& domain) override { splitDNS->remove(domain); }
    std::vector<DomainName> ourDomains() override { return splitDNS->ourDomains(); }
    std::string location(const DomainName& domain) const override { return splitDNS->location(domain); }
    // The flag must go here as it does in apply: a held entry compared with one applied unheld
    // could differ however often it was applied again.
    bool matches(const SplitDNSEntry& entry, const SplitDNSState& current) override {
        return splitDNS->matches(unheld(entry), current);
    }
    void keepResolverInUse() override { splitDNS->keepResolverInUse(); }
    std::optional<std::string> unavailableReason() override { return splitDNS->unavailableReason(); }
    SplitDNSTexts texts() const override { return splitDNS->texts(); }
    void holdOver(const std::vector<DomainName>& domains) override { splitDNS->holdOver(domains); }
    void releaseHeldOver(const std::set<DomainName>& stillAwaited) override { splitDNS->releaseHeldOver(stillAwaited); }
    std::vector<SplitDNSFailure> batch(const Job& body) override { return splitDNS->batch(body); }

private:
    // Taking the entry by value leaves the caller's own flag as it was.
    static SplitDNSEntry unheld(SplitDNSEntry entry) {
        entry.alsoHeld = false;
        return entry;
    }

    std::shared_ptr<SplitDNSManaging> splitDNS;
};

} // namespace nimbrel::lab
