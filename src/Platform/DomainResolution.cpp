/*
 * Keeps the addresses of one domain, each with its own expiry, and decides when to look the name
 * up again. Results come in through `record` for the engine's own lookups and `recordObserved` for
 * answers seen elsewhere. Both update the status first and prune last, because pruning depends on
 * whether the DNS is silent at that point. The JSON form carries the whole state.
 */
#include "Platform/DomainResolution.h"

#include <algorithm>

#include "Base/Collections.h"
#include "Base/JsonCoding.h"

namespace nimbrel {

Seconds DNSRefreshPolicy::interval(std::optional<std::uint32_t> ttl) {
    // A TTL of 20 gives 10, raised to 30; 120 gives 60; 3600 gives 1800, cut to 300.
    return ttl ? std::clamp(*ttl / 2.0, minimum, maximum) : maximum;
}

Seconds DNSRefreshPolicy::retention(std::optional<std::uint32_t> ttl) {
    // Computed in floating point, so a huge TTL cannot overflow. A TTL of 120 gives 240, raised to
    // 600; 3600 gives 7200.
    return std::max(ttl.value_or(0) * 2.0, minimumRetention);
}

std::vector<IPv4Address> DomainResolution::addresses() const {
    return mapped(entries, [](const auto& entry) { return entry.first; });
}

std::optional<std::string> DomainResolution::problem() const {
    return lastStatus && lastStatus != DNSLookup::Status::ok ? lastDetail : std::nullopt;
}

void DomainResolution::record(const DNSLookup& lookup, Date now) {
    constexpr Seconds retryAfterEmptyAnswer = 60;
    lastStatus = lookup.status;
    if (lookup.status == DNSLookup::Status::ok) {
        // Addresses missing from this answer stay until their own expiry. A known one takes the
        // new expiry even if that is earlier, unlike in `recordObserved`.
        for (IPv4Address address : lookup.addresses) entries[address] = now + DNSRefreshPolicy::retention(lookup.ttl);
        noteSuccess(now);
        nextRefresh = now + DNSRefreshPolicy::interval(lookup.ttl);
    } else if (lookup.serverAnswered()) {
        lastDetail = lookup.summary();
        // An answer without addresses still ends the silence, so the prune below may drop expired
        // entries again.
        silentSince.reset();
        nextRefresh = now + retryAfterEmptyAnswer;
    } else {
        lastDetail = lookup.summary();
        // Keeps the time of the first failure in a run, not the latest.
        silentSince = silentSince.value_or(now);
        nextRefresh = now + DNSRefreshPolicy::retryAfterFailure;
    }
    prune(now);
}

void DomainResolution::recordObserved(const std::vector<IPv4Address>& observed, std::optional<std::uint32_t> ttl,
                                      Date now) {
    const Date expiry = now + DNSRefreshPolicy::retention(ttl);
    for (IPv4Address address : observed) {
        // `try_emplace` leaves a known address's expiry alone, so the next line can keep the later
        // of the two.
        Date& known = entries.try_emplace(address, expiry).first->second;
        known = std::max(known, expiry);
    }
    noteSuccess(now);
    nextRefresh = std::max(nextRefresh, now + DNSRefreshPolicy::interval(ttl));
    prune(now);
}

void DomainResolution::noteSuccess(Date now) {
    lastStatus = DNSLookup::Status::ok;
    lastDetail.reset();
    lastSuccess = now;
    silentSince.reset();
}

void DomainResolution::prune(Date now) {
    // The first answer after a silence drops at once everything that expired during it.
    if (!silentSince) std::erase_if(entries, [now](const auto& entry) { return entry.second <= now; });
}

Json DomainResolution::toJson() const {
    // One flat array of address, date, address, date, which `fromJson` pairs up again.
    std::vector<Json> alternating;
    for (const auto& [address, expiry] : entries)
        alternating.insert(alternating.end(), {address.toJson(), Json(expiry)});
    Json json = Json::object();
    json.set("entries", alternating).set("nextRefresh", nextRefresh).set("lastStatus", lastStatus);
    json.set("lastDetail", lastDetail).set("lastSuccess", lastSuccess).set("silentSince", silentSince);
    return json;
}

DomainResolution DomainResolution::fromJson(const JsonReader& reader) {
    DomainResolution resolution;
    const JsonReader alternating = reader.member("entries");
    std::optional<IPv4Address> address;
    alternating.forEachElement([&](const JsonReader& element) {
        if (address) {
            resolution.entries[*address] = element.date();
            address.reset();
        } else {
            address = element.as<IPv4Address>();
        }
    });
    // An odd number of elements leaves an address in hand.
    if (address) alternating.corrupted("An address has no date.");
    resolution.nextRefresh = reader.required<Date>("nextRefresh");
    reader.readIfPresent("lastStatus", resolution.lastStatus);
    reader.readIfPresent("lastDetail", resolution.lastDetail);
    reader.readIfPresent("lastSuccess", resolution.lastSuccess);
    reader.readIfPresent("silentSince", resolution.silentSince);
    return resolution;
}

} // namespace nimbrel
