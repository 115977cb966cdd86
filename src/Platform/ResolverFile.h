#pragma once

#include "Platform/SplitDNSManaging.h"

namespace nimbrel {

/// The content of a file in the resolver directory, which is named after its domain. It is ours exactly when its first
/// line starts with the marker.
struct ResolverFile {
    using Owner = ResolverOwner;

    struct Parsed {
        bool isOurs = false;
        /// Absent unless the marker line names one.
        std::optional<Owner> owner;
        std::vector<IPv4Address> nameservers;

        bool operator==(const Parsed&) const = default;
    };

    static constexpr std::string_view marker = "# Managed by Nimbrel";
    /// In seconds, for each server.
    static constexpr int timeout = 2;

    std::vector<IPv4Address> nameservers;
    Owner owner;

    std::string render() const;
    /// Takes any text.
    static Parsed parse(std::string_view text);
};

} // namespace nimbrel
