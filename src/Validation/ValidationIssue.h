#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

/// `FormField::name`, or `FormField(FormField::address, 2)` for the third line of an address list.
struct FormField {
    enum Kind {
        name,
        host,
        port,
        username,
        password,
        realm,
        trustedCertificates,
        addresses,
        address,
        domains,
        domain,
        dnsServer,
        tcpProbe,
        countryCode,
        endpointHost,
        endpointPort,
        serverPublicKey,
        privateKey,
        presharedKey,
        tunnelAddress,
        exitDNS,
        mtu,
        keepalive,
    };

    constexpr FormField(Kind which, std::size_t position = 0) : kind(which), line(position) {}

    Kind kind;
    /// For `address` and `domain`, counted from 0.
    std::size_t line;

    auto operator<=>(const FormField&) const = default;
};

struct ValidationIssue {
    FormField field;
    std::string message;

    const std::string& description() const { return message; }

    bool operator==(const ValidationIssue&) const = default;
};

using ValidationIssues = std::vector<ValidationIssue>;

/// Asking for a list as a whole does not give the messages of its lines.
std::vector<std::string> messages(const ValidationIssues& issues, FormField field);
std::optional<std::string> firstMessage(const ValidationIssues& issues, FormField field);

} // namespace nimbrel
