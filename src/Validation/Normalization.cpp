/*
 * Brings records and lists to the form that the checks expect: blanks trimmed, empty lines
 * dropped, letter case settled where it carries no meaning, and networks and domains respelled
 * from their parsed values. Nothing is refused here, and repeats in the address and domain lists
 * stay for the checks to find.
 */
#include "Base/Collections.h"
#include "Base/Text.h"
#include "Models/CertificateFingerprint.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel::ConfigurationValidator {
namespace {

// Blank lines go first, so later positions refer to the shortened list. A line that parses is
// replaced by the description of its value, and any other keeps its trimmed text.
template <class Parse>
std::vector<std::string> canonicalLines(const std::vector<std::string>& lines, Parse parse) {
    std::vector<std::string> results = compactMapped(lines, nonEmpty);
    for (std::string& line : results) {
        if (auto value = parse(line)) line = value->description();
    }
    return results;
}

// Takes pointers in order to change the fields in place.
void trim(std::initializer_list<std::string*> fields) {
    for (std::string* field : fields) *field = Text::trimBlanks(*field);
}

} // namespace

std::optional<std::string> nonEmpty(std::string_view text) {
    std::string trimmed = Text::trimBlanks(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::vector<std::string> normalizedAddresses(const std::vector<std::string>& lines) {
    return canonicalLines(lines, IPv4Network::parse);
}

std::vector<std::string> normalizedDomains(const std::vector<std::string>& lines) {
    return canonicalLines(lines, DomainName::fromUserInput);
}

std::vector<std::string> splitEntries(std::string_view text) {
    return Text::splitNonEmpty(
        text, [](char32_t scalar) { return scalar == ',' || scalar == ';' || Text::isWhitespace(scalar); });
}

// Works on its own copy, so the caller's record is unchanged unless the result is assigned back.
InternalProfile normalized(InternalProfile profile) {
    trim({&profile.name, &profile.host, &profile.username, &profile.realm, &profile.dnsServer,
          &profile.tcpProbeAddress});
    profile.host = Text::lowercased(profile.host);
    profile.addresses = normalizedAddresses(profile.addresses);
    profile.domains = normalizedDomains(profile.domains);
    profile.trustedCertificates = CertificateFingerprint::normalizedEntries(profile.trustedCertificates);
    return profile;
}

ExitProfile normalized(ExitProfile exit) {
    // Keys are trimmed but keep their case, which matters in base64. The tunnel address is not
    // respelled either, as it may be a host address with a mask.
    trim({&exit.name, &exit.countryCode, &exit.endpointHost, &exit.serverPublicKey, &exit.tunnelAddress});
    exit.countryCode = Text::uppercased(exit.countryCode);
    exit.endpointHost = Text::lowercased(exit.endpointHost);
    exit.dnsServers = compactMapped(exit.dnsServers, nonEmpty);
    return exit;
}

DirectList normalized(const DirectList& list) {
    return {normalizedAddresses(list.addresses), normalizedDomains(list.domains)};
}

} // namespace nimbrel::ConfigurationValidator
