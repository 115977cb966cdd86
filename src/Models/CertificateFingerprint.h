#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// SHA-256 fingerprints of gateway certificates.
namespace nimbrel::CertificateFingerprint {

inline constexpr std::size_t length = 64;

/// Lower-case digits without colons and white space; nothing for a text that is no fingerprint.
std::optional<std::string> normalized(std::string_view text);
/// Splits at commas, semicolons and line breaks and drops repeats. A piece that is no fingerprint stays, for the
/// validator to report.
std::vector<std::string> normalizedList(std::string_view text);
/// The same for pieces that are split already.
std::vector<std::string> normalizedEntries(const std::vector<std::string>& entries);
/// "AB:CD:…"; a text of another length comes back unchanged.
std::string display(std::string_view fingerprint);

} // namespace nimbrel::CertificateFingerprint
