#pragma once

#include <vector>

#include "Net/IPv4Address.h"

namespace nimbrel {

/// The outcome of one A query to one server.
struct DNSLookup {
    enum class Status { ok, noAddresses, nxdomain, serverFailure, timeout, networkError };
    BOOST_DESCRIBE_NESTED_ENUM(Status, ok, noAddresses, nxdomain, serverFailure, timeout, networkError)

    std::string name;
    IPv4Address server;
    Status status = Status::timeout;
    std::vector<IPv4Address> addresses;
    std::optional<std::uint32_t> ttl;
    /// Explains a network error.
    std::optional<std::string> detail;

    /// Whether the server knew what to say, even if that was "no such name".
    bool serverAnswered() const;
    /// The addresses, or in a few words why there are none.
    std::string summary() const;

    bool operator==(const DNSLookup&) const = default;
};
BOOST_DESCRIBE_STRUCT(DNSLookup, (), (name, server, status, addresses, ttl, detail))

} // namespace nimbrel
