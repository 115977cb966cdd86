// A gateway words much of what openfortivpn prints. Whatever it says, only a real fingerprint is offered for trust.

#include <cstdlib>

#include "Base/Bytes.h"
#include "Base/Text.h"
#include "Models/CertificateFingerprint.h"
#include "Parsing/OpenFortiVPNOutputParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    OpenFortiVPNOutputParser parser;
    for (const std::string& line : Text::split(asText({data, size}), '\n')) {
        for (const FortiLogEvent& event : parser.parse(line)) {
            const auto* certificate = std::get_if<FortiCertificate>(&event);
            if (certificate && CertificateFingerprint::normalized(certificate->sha256) != certificate->sha256)
                std::abort();
        }
    }
    return 0;
}
