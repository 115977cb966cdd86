/*
 * Decodes arbitrary bytes as a DNS message and aborts if an accepted one breaks a rule on its
 * names or addresses. DecodeError is the only exception allowed.
 */
#include <cstdlib>

#include "Base/Text.h"
#include "DNS/DNSMessage.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto response = DNSMessage::decode({data, size});
        for (const auto& record : response.answers) {
            if (!Text::isValidUTF8(record.name) || Text::scalars(record.name).size() > 253) std::abort();
        }
        auto found = DNSMessage::addresses(response, response.questionName.value_or(""));
        // Aborts when both sides agree: addresses without a TTL, or a TTL without addresses.
        if (found.addresses.empty() == found.ttl.has_value()) std::abort();
    } catch (const DNSMessage::DecodeError&) {
    }
    return 0;
}
