/*
 * Keeps the resolver entries of split DNS in memory, where a domain is foreign, ours or absent.
 * `state` and `ourDomains` derive that from `foreign` and `entries`, and a foreign mark outweighs
 * an entry. `apply` and `remove` both clear the mark, so either takes a domain over from the other
 * program. `batch` runs its job at once and afterwards drops the entries that a test has marked as
 * lost.
 */
#pragma once

#include <map>
#include <set>
#include <stdexcept>

#include "Base/Collections.h"
#include "Platform/SplitDNSManaging.h"

namespace nimbrel::test {

class FakeSplitDNS final : public SplitDNSManaging {
public:
    void prepare() override {}

    SplitDNSState state(const DomainName& domain) override {
        if (foreign.contains(domain)) return SplitDNS::Foreign{};
        if (const auto* entry = valueAt(entries, domain)) return SplitDNS::Ours{entry->owner, entry->nameservers};
        return SplitDNS::Absent{};
    }

    void apply(const SplitDNSEntry& entry) override {
        // Throws before anything is touched, so an earlier entry or a foreign mark survives the
        // failure.
        if (unwritable.contains(entry.domain)) throw std::runtime_error("cannot write " + location(entry.domain));
        foreign.erase(entry.domain);
        entries.insert_or_assign(entry.domain, entry);
    }

    void remove(const DomainName& domain) override {
        foreign.erase(domain);
        entries.erase(domain);
    }

    std::vector<DomainName> ourDomains() override {
        return filtered(mapped(entries, [](const auto& entry) { return entry.first; }),
                        [this](const DomainName& domain) { return !foreign.contains(domain); });
    }

    std::string location(const DomainName& domain) const override { return "/etc/resolver/" + domain.value(); }
    std::optional<std::string> unavailableReason() override { return unavailable; }

    void holdOver(const std::vector<DomainName>& domains) override { heldOver.insert(domains.begin(), domains.end()); }
    void releaseHeldOver(const std::set<DomainName>& stillAwaited) override {
        // Narrows the hold and never widens it: with a and b held and b and c awaited, only b
        // remains.
        std::erase_if(heldOver, [&](const DomainName& domain) { return !stillAwaited.contains(domain); });
    }

    std::vector<SplitDNSFailure> batch(const Job& body) override {
        body();
        std::vector<SplitDNSFailure> failures;
        for (const DomainName& domain : lostInBatch) {
            // Reported only if an entry was there to lose, which includes one that was applied
            // before this batch.
            if (entries.erase(domain) != 0) failures.push_back({domain, "not taken"});
        }
        return failures;
    }

    std::map<DomainName, SplitDNSEntry> entries;
    /// Domains that another program has configured.
    std::set<DomainName> foreign;
    // Domains for which `apply` throws; `remove` does not consult this set.
    std::set<DomainName> unwritable;
    /// Domains that a batch accepts and the system then does not take.
    std::set<DomainName> lostInBatch;
    std::optional<std::string> unavailable;
    /// The run before's domains whose names are refused; the hold ends with the process.
    std::set<DomainName> heldOver;
};

} // namespace nimbrel::test
