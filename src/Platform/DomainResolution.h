#pragma once

#include <map>
#include <vector>

#include "Base/Date.h"
#include "DNS/DNSLookup.h"

namespace nimbrel {

namespace DNSRefreshPolicy {

inline constexpr Seconds minimum = 30;
inline constexpr Seconds maximum = 300;
inline constexpr Seconds retryAfterFailure = 30;
inline constexpr Seconds minimumRetention = 600;

/// How soon a name that resolved is looked up again.
Seconds interval(std::optional<std::uint32_t> ttl);
/// How long its addresses stay routed.
Seconds retention(std::optional<std::uint32_t> ttl);

} // namespace DNSRefreshPolicy

/// The addresses that a routed domain has had lately, and when to ask again. They outlast their time to live,
/// because clients and open connections do too, and none expires while the domain's DNS is silent.
struct DomainResolution {
    /// Each address with the time until which it stays routed.
    std::map<IPv4Address, Date> entries;
    Date nextRefresh = Date::distantPast();
    std::optional<DNSLookup::Status> lastStatus;
    std::optional<std::string> lastDetail;
    std::optional<Date> lastSuccess;
    /// The start of the current run of lookups that got no answer.
    std::optional<Date> silentSince;

    bool isDue(Date now) const { return nextRefresh <= now; }
    /// Ascending.
    std::vector<IPv4Address> addresses() const;
    std::optional<std::string> problem() const;

    void record(const DNSLookup& lookup, Date now);
    /// For an answer that someone else asked for. Never shortens an expiry or brings the next lookup forward.
    void recordObserved(const std::vector<IPv4Address>& observed, std::optional<std::uint32_t> ttl, Date now);

    bool operator==(const DomainResolution&) const = default;

    Json toJson() const;
    static DomainResolution fromJson(const JsonReader& reader);

private:
    void noteSuccess(Date now);
    void prune(Date now);
};

} // namespace nimbrel
