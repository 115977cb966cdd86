/*
 * Builds matching sample records from small numbers. The number goes into the id, the name and the
 * addresses, so records with different numbers do not collide, and a configuration and its secrets
 * are tied together by those ids.
 */
#include "support/Models/Samples.h"

#include "Base/Bytes.h"

namespace nimbrel::test {

std::string sampleKey(std::uint8_t byte) {
    // A WireGuard key has 32 bytes, which become 44 characters of base64.
    return base64Encoded(Bytes(32, byte));
}

std::string sampleFingerprint(char digit) {
    return std::string(64, digit);
}

InternalProfile sampleProfile(std::uint8_t number) {
    std::string n = std::to_string(number);
    return {.id = uuid(number),
            .name = "Office " + n,
            .host = "198.51.100." + n,
            .username = "alice",
            .addresses = {"10." + n + ".0.0/16"},
            .domains = {"corp" + n + ".example"},
            .dnsServer = "10." + n + ".0.53"};
}

ExitProfile sampleExit(std::uint8_t number) {
    std::string n = std::to_string(number);
    return {.id = uuid(number),
            .name = "Exit " + n,
            .countryCode = "NL",
            .endpointHost = "203.0.113." + n,
            .serverPublicKey = sampleKey(number),
            .tunnelAddress = "10.66.66.2/32",
            .dnsServers = {"1.1.1.1"},
            .mask = false,
            .vpsMask = false};
}

NimbrelConfiguration sampleConfiguration() {
    return {.profiles = {sampleProfile()}, .exits = {sampleExit()}};
}

SecretsBundle sampleSecrets(const NimbrelConfiguration& configuration) {
    SecretsBundle secrets;
    for (const auto& profile : configuration.profiles) secrets.internals[profile.id].password = "correct horse";
    // 0xEE is 238, above the sample numbers' limit of 200, so this key differs from the server
    // keys of the sample exits.
    for (const auto& exit : configuration.exits) secrets.exits[exit.id].privateKey = sampleKey(0xEE);
    return secrets;
}

} // namespace nimbrel::test
