#pragma once

#include "Platform/FortiClientBackend.h"

namespace nimbrel {

class OpenFortiVPNOutputParser final : public FortiOutputParsing {
public:
    std::vector<FortiLogEvent> parse(std::string_view line) override;
    void reset() override { *this = {}; }

private:
    /// The lines that describe an untrusted certificate.
    struct CertificateBlock {
        enum class Section { preamble, subject, issuer, digest };

        Section section = Section::preamble;
        std::vector<std::string> subject;
        std::vector<std::string> issuer;
    };

    std::optional<FortiLogEvent> parseError(std::string_view message);
    std::optional<FortiLogEvent> parseCertificateLine(std::string_view message);

    std::optional<CertificateBlock> block;
    bool certificateReported = false;
    bool tokenWanted = false;
};

} // namespace nimbrel
