#pragma once

// Records that pass validation together, whatever their numbers (1 to 200), as long as the numbers differ.

#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"
#include "support/Values.h"

namespace nimbrel::test {

/// A well-formed WireGuard key: 32 times this byte.
std::string sampleKey(std::uint8_t byte);
/// A well-formed certificate fingerprint: 64 times this digit.
std::string sampleFingerprint(char digit = 'a');

/// Id uuid(N), "Office N", user "alice" at 198.51.100.N; routes 10.N.0.0/16 and corpN.example, DNS 10.N.0.53.
InternalProfile sampleProfile(std::uint8_t number = 1);
/// Id uuid(N), "Exit N" in NL at 203.0.113.N, server key sampleKey(N), 10.66.66.2/32, DNS 1.1.1.1, no mask.
ExitProfile sampleExit(std::uint8_t number = 9);
/// sampleProfile() and sampleExit().
NimbrelConfiguration sampleConfiguration();
/// The password "correct horse" for every profile and the private key sampleKey(0xEE) for every exit.
SecretsBundle sampleSecrets(const NimbrelConfiguration& configuration = sampleConfiguration());

} // namespace nimbrel::test
