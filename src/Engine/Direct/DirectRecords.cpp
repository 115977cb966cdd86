/*
 * Keeps what DNS has told about the listed direct domains and about the subdomains seen under
 * them. Names come in through seen and recordLookups, due picks those to look up again, and
 * addresses and statuses read the result for a given list. A subdomain counts only through its
 * zone, so it goes when that zone is no longer listed; it can also go for being idle, gone from
 * DNS or over the limit.
 */
#include "Engine/Direct/DirectRecords.h"

#include <unordered_set>

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// Borrows the names.
class NameSet {
public:
    // Holds views into the listed names, so the list has to outlive the set.
    explicit NameSet(const std::vector<DomainName>& listed) : names(listed.size()) {
        for (const DomainName& name : listed) names.insert(name.value());
    }

    bool contains(const DomainName& name) const { return names.contains(name.value()); }

private:
    std::unordered_set<std::string_view> names;
};

bool isIdle(const DirectSubdomain& subdomain, Date now) {
    return now - subdomain.lastSeen >= DirectRecords::idleTime;
}

/// The names of the `count` earliest times; equal times go by name.
std::vector<DomainName> earliest(std::size_t count, std::vector<std::pair<Date, DomainName>> timed) {
    std::ranges::sort(timed);
    // The count is capped, as a span cannot give more elements than it has.
    return mapped(std::span(timed).first(std::min(count, timed.size())), [](const auto& each) { return each.second; });
}

} // namespace

std::vector<IPv4Address> DirectRecords::addresses(const Listed& listed) const {
    std::vector<IPv4Address> all;
    for (const DomainName& domain : listed) {
        if (const auto* record = valueAt(domains, domain)) append(all, record->addresses());
    }
    NameSet zones(listed);
    for (const auto& [name, subdomain] : subdomains) {
        if (zones.contains(subdomain.zone)) append(all, subdomain.resolution.addresses());
    }
    // A domain and its subdomains often share addresses, so each is returned once.
    return uniqued(all);
}

std::vector<DomainStatus> DirectRecords::statuses(const Listed& listed) const {
    std::map<DomainName, std::vector<IPv4Address>> seenUnder;
    for (const auto& [name, subdomain] : subdomains)
        append(seenUnder[subdomain.zone], subdomain.resolution.addresses());

    return mapped(listed, [&](const DomainName& domain) {
        DomainStatus status{.name = domain.value()};
        if (const auto* record = valueAt(domains, domain)) {
            status.addresses = record->addresses();
            status.problem = record->problem();
        }
        if (const auto* more = valueAt(seenUnder, domain)) {
            append(status.addresses, *more);
            // Sorted only when subdomains add addresses; a domain without any keeps the order of
            // its record.
            std::ranges::sort(status.addresses);
            status.addresses = uniqued(status.addresses);
        }
        return status;
    });
}

std::vector<DomainName> DirectRecords::due(const Listed& listed, Refresh refresh, Date now) const {
    bool force = refresh == Refresh::now;
    std::vector<DomainName> names = filtered(listed, [&](const DomainName& domain) {
        const auto* record = valueAt(domains, domain);
        // A listed domain that was never looked up has no record, and is due at once.
        return force || !record || record->isDue(now);
    });
    std::vector<std::pair<Date, DomainName>> waiting;
    for (const auto& [name, subdomain] : subdomains) {
        // Idle subdomains are passed over even when a refresh is forced.
        if (isIdle(subdomain, now)) continue;
        if (force || subdomain.resolution.isDue(now)) waiting.emplace_back(subdomain.resolution.nextRefresh, name);
    }
    // Listed domains all go in, subdomains only up to the limit of a pass, those with the earliest
    // refresh time first, so the rest move up in later passes.
    append(names, earliest(subdomainsPerPass, std::move(waiting)));
    return names;
}

void DirectRecords::recordLookups(const std::vector<NamedLookup>& results, const Listed& listed, Date now) {
    NameSet zones(listed);
    for (const auto& [name, lookup] : results) {
        if (zones.contains(name)) {
            DomainResolution& record = domains[name];
            record.record(lookup, now);
            // Set after record, so that this text is the one that stays.
            if (!lookup.serverAnswered()) record.lastDetail = tr("DNS физической сети не ответил");
        } else if (auto* subdomain = valueAt(subdomains, name)) {
            subdomain->resolution.record(lookup, now);
            // Silence from the server proves nothing, so only an answer other than ok counts. Even
            // then the subdomain stays while it has entries left.
            bool isGone = lookup.serverAnswered() && lookup.status != DNSLookup::Status::ok;
            if (isGone && subdomain->resolution.entries.empty()) subdomains.erase(name);
        }
    }
}

DomainResolution& DirectRecords::seen(const DomainName& name, const DomainName& zone, Date now) {
    if (name == zone) return domains[zone];
    DirectSubdomain& subdomain = subdomains.try_emplace(name, DirectSubdomain{zone}).first->second;
    // An existing subdomain keeps its old zone through try_emplace. Were it not set again,
    // dropUnlisted would judge the name by a zone it no longer comes under.
    subdomain.zone = zone;
    subdomain.lastSeen = now;
    return subdomain.resolution;
}

void DirectRecords::dropUnlisted(const Listed& listed) {
    NameSet zones(listed);
    std::erase_if(domains, [&](const auto& entry) { return !zones.contains(entry.first); });
    std::erase_if(subdomains, [&](const auto& entry) { return !zones.contains(entry.second.zone); });
}

void DirectRecords::forgetIdleSubdomains(Date now) {
    auto hasExpired = [now](const auto& address) { return address.second <= now; };
    std::erase_if(subdomains, [&](const auto& entry) {
        // Both must hold: an idle subdomain stays while one address is still valid. One without
        // entries passes the second test and goes as soon as it is idle.
        return isIdle(entry.second, now) && std::ranges::all_of(entry.second.resolution.entries, hasExpired);
    });
}

void DirectRecords::enforceSubdomainLimit() {
    if (subdomains.size() <= subdomainLimit) return;
    // Time first, then name, the order that earliest sorts by. With a limit of 3 and 5 subdomains,
    // the 2 seen longest ago go, whether or not their addresses have expired.
    auto byAge = mapped(subdomains, [](const auto& entry) { return std::pair(entry.second.lastSeen, entry.first); });
    for (const DomainName& name : earliest(subdomains.size() - subdomainLimit, std::move(byAge)))
        subdomains.erase(name);
}

} // namespace nimbrel
