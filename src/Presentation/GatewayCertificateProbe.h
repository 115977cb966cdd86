#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace nimbrel {

namespace CertificateProbe {

struct Idle {
    bool operator==(const Idle&) const = default;
};

struct Checking {
    bool operator==(const Checking&) const = default;
};

/// Trusted without a pin.
struct Trusted {
    bool operator==(const Trusted&) const = default;
};

/// Trusted only once it is pinned.
struct Unknown {
    /// SHA-256, in normalised form.
    std::string fingerprint;
    bool operator==(const Unknown&) const = default;
};

struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};

} // namespace CertificateProbe

/// What is known of the certificate that a gateway presents.
using GatewayCertificateProbeState =
    std::variant<CertificateProbe::Idle, CertificateProbe::Checking, CertificateProbe::Trusted,
                 CertificateProbe::Unknown, CertificateProbe::Failed>;

/// A certificate check that the application is asked to carry out.
struct GatewayProbeRequest {
    /// As the user typed it.
    std::string host;
    std::int64_t port = 0;
    /// Ties the answer to its gateway.
    std::string target;

    bool operator==(const GatewayProbeRequest&) const = default;
};

} // namespace nimbrel
