/*
 * Checks one profile or one exit field by field and returns the findings in the order of the
 * calls. Small helpers each return a reason or nothing, and Findings turns the reasons into issues
 * tied to form fields. Name clashes and list clashes are looked up in Claims, where the record's
 * own stored copy is left out by its id. The overloads that take a configuration build those
 * claims for a single call.
 */
#include "Base/Collections.h"
#include "Localization/L10n.h"
#include "Models/CertificateFingerprint.h"
#include "Models/CountryInfo.h"
#include "Models/NameKey.h"
#include "Validation/Claims.h"

namespace nimbrel::ConfigurationValidator {
namespace {

using Refusal = std::optional<std::string>;

// What openfortivpn has room for.
constexpr std::size_t usernameBytes = 64;
// These limits count bytes and not characters, as they are compared with the size of the string.
constexpr std::size_t passwordBytes = 256;
constexpr std::size_t realmBytes = 63;

// Lets a check be written as one call: an empty refusal adds nothing, so callers need not test it.
struct Findings {
    ValidationIssues issues;

    void add(FormField field, Refusal refusal) {
        if (refusal) issues.push_back({field, std::move(*refusal)});
    }
};

// Takes 64 bits, so that a stored number far out of range is compared as it is and not cut down
// first.
bool isPort(std::int64_t port) {
    return port >= 1 && port <= 65535;
}

Refusal portProblem(std::int64_t port) {
    return isPort(port) ? Refusal() : tr("Порт от 1 до 65535");
}

// For optional fields: blank text passes, and other text must be an IPv4 address once trimmed.
bool isEmptyOrAddress(std::string_view text) {
    auto given = nonEmpty(text);
    return !given || IPv4Address::parse(*given);
}

// Broadcast is not covered, so validateHost tests it separately.
bool isNoRemoteHost(IPv4Address address) {
    return address.isUnspecified() || address.isLoopback() || address.isMulticast();
}

/// The record's own stored copy, which has its kind and its id, is no rival.
Refusal nameClash(std::string_view name, ProfileKind kind, UUID id, const Claims& configuration) {
    return configuration.isNameTaken(nameKey(name), kind, id) ? tr("Такое название уже есть") : Refusal();
}

// Blanks alone count as no username, and blanks around it do not count towards the limit.
Refusal usernameProblem(std::string_view username) {
    auto given = nonEmpty(username);
    return given ? credentialProblem(*given, tr("Логин"), usernameBytes) : tr("Укажите логин");
}

// The password is not trimmed, since blanks may belong to it: one made of spaces counts as given.
// An empty one with a stored password passes both checks.
Refusal passwordProblem(std::string_view password, bool hasStoredPassword) {
    if (password.empty() && !hasStoredPassword) return tr("Укажите пароль");
    return credentialProblem(password, tr("Пароль"), passwordBytes);
}

// An entry must already be in canonical form, so a good fingerprint that was not normalised is
// reported as well. Only the first bad entry is named, cut to 24 characters to keep the message
// short.
Refusal certificatesProblem(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        if (CertificateFingerprint::normalized(entry) == entry) continue;
        return tr("«%@…» — не отпечаток SHA-256 (64 шестнадцатеричные цифры, можно через двоеточие)",
                  Text::prefix(entry, 24));
    }
    return std::nullopt;
}

/// Against all but what the profile's own stored copy owns, its server included.
ValidationIssues listIssues(const InternalProfile& profile, const Claims& configuration) {
    // Empty when the id owns nothing in the claims, as with a new profile; then nobody is left
    // out.
    auto left = configuration.ownerOf(profile.id);
    // Leaving out the owner hides its server too, so the host is passed separately, here as an
    // address and below as a name. It comes from the record being checked, so an edited host
    // counts at once.
    ValidationIssues issues = validateAddresses(profile.addresses, configuration, left,
                                                IPv4Address::parse(profile.host), AddressList::ofProfile);
    append(issues, validateDomains(profile.domains, configuration, left, DomainName::parse(profile.host)));
    return issues;
}

Refusal keyProblem(std::string_view key) {
    return WireGuardKey::isValid(key) ? Refusal() : tr("Ключ WireGuard — 44 символа base64");
}

// A key that is given must be valid even if one is stored; the stored one only excuses an empty
// field.
Refusal privateKeyProblem(std::string_view key, bool hasStoredKey) {
    if (!key.empty()) return keyProblem(key);
    return hasStoredKey ? Refusal() : tr("Сгенерируйте или вставьте приватный ключ");
}

bool hasTunnelAddress(const ExitProfile& exit) {
    const std::string& text = exit.tunnelAddress;
    if (!exit.tunnelIPv4()) return false;
    return !Text::contains(text, "/") || IPv4Network::parse(text) || IPv4Network::canonicalSuggestion(text);
}

// The first line that is no address is reported at once. After that one unsuitable server is
// enough to refuse the whole list, even beside a good one.
Refusal exitDNSProblem(const std::vector<std::string>& lines) {
    std::vector<IPv4Address> servers;
    for (const std::string& line : compactMapped(lines, nonEmpty)) {
        auto server = IPv4Address::parse(line);
        if (!server) return tr("«%@» — не IPv4-адрес", line);
        servers.push_back(*server);
    }
    // The test for emptiness is needed, as none_of holds for an empty list.
    if (!servers.empty() && std::ranges::none_of(servers, isNoRemoteHost)) return std::nullopt;
    return tr("Нужен DNS, достижимый через туннель: на VPS или публичный");
}

} // namespace

// The caller words the message for an empty host, since a gateway and a VPS are asked for
// differently. A host that parses as an address is judged as one and never tried as a name.
ValidationIssues validateHost(std::string_view host, FormField field, const std::string& emptyMessage) {
    auto given = nonEmpty(host);
    if (!given) return {{field, emptyMessage}};
    if (auto address = IPv4Address::parse(*given)) {
        if (isNoRemoteHost(*address) || address->isBroadcast())
            return {{field, tr("Этот адрес не может быть сервером")}};
    } else if (!DomainName::parse(*given)) {
        return {{field, tr("Нужен IPv4-адрес или имя сервера")}};
    }
    return {};
}

std::optional<std::string> credentialProblem(std::string_view value, std::string_view what, std::size_t maxBytes) {
    if (Text::containsAny(value, Text::isControl)) {
        return tr("%@ не может содержать перевод строки или управляющие символы", what);
    }
    // Cyrillic letters take two bytes each in UTF-8, so a username of 33 of them has 66 bytes and
    // exceeds the limit of 64. A value of exactly the limit passes.
    if (value.size() > maxBytes) return tr("%@ длиннее %@ байт: openfortivpn его обрежет", what, maxBytes);
    return std::nullopt;
}

ValidationIssues validate(const InternalProfile& profile, const InternalSecrets& secrets, bool hasStoredPassword,
                          const NimbrelConfiguration& configuration) {
    // Indexes the whole configuration for one record. When checking many, build the Claims once
    // and use the overload below.
    return validate(profile, secrets, hasStoredPassword, Claims(configuration));
}

ValidationIssues validate(const ExitProfile& exit, const ExitSecrets& secrets, bool hasStoredPrivateKey,
                          const NimbrelConfiguration& configuration) {
    return validate(exit, secrets, hasStoredPrivateKey, Claims(configuration));
}

// Expects a normalised record. Every field is checked even after an earlier one has failed, so the
// form can show all the findings together.
ValidationIssues validate(const InternalProfile& profile, const InternalSecrets& secrets, bool hasStoredPassword,
                          const Claims& configuration) {
    Findings found;
    found.add(FormField::name, nonEmpty(profile.name)
                                   ? nameClash(profile.name, ProfileKind::internal, profile.id, configuration)
                                   : tr("Укажите название"));
    append(found.issues, validateHost(profile.host, FormField::host, tr("Укажите адрес шлюза FortiGate")));
    found.add(FormField::port, portProblem(profile.port));
    found.add(FormField::username, usernameProblem(profile.username));
    found.add(FormField::password, passwordProblem(secrets.password, hasStoredPassword));
    found.add(FormField::realm, credentialProblem(profile.realm, tr("Область"), realmBytes));
    found.add(FormField::trustedCertificates, certificatesProblem(profile.trustedCertificates));
    if (!isEmptyOrAddress(profile.dnsServer))
        found.add(FormField::dnsServer, tr("DNS — это IPv4-адрес, например 10.0.0.1"));
    if (!isEmptyOrAddress(profile.tcpProbeAddress)) found.add(FormField::tcpProbe, tr("Адрес TCP-проверки — IPv4"));
    // Checked even when no probe address is given. This field can therefore have two issues, one
    // for the address and one for the port.
    if (!isPort(profile.tcpProbePort)) found.add(FormField::tcpProbe, tr("Порт TCP-проверки от 1 до 65535"));
    append(found.issues, listIssues(profile, configuration));
    return found.issues;
}

ValidationIssues validate(const ExitProfile& exit, const ExitSecrets& secrets, bool hasStoredPrivateKey,
                          const Claims& configuration) {
    Findings found;
    // Uses the display name, so an exit without a name of its own is not refused for that, but
    // what is shown for it must still be unique.
    found.add(FormField::name, nameClash(exit.displayName(), ProfileKind::exit, exit.id, configuration));
    if (!exit.countryCode.empty() && !CountryInfo::flag(exit.countryCode)) {
        found.add(FormField::countryCode, tr("Код страны — две латинские буквы, например NL"));
    }
    append(found.issues, validateHost(exit.endpointHost, FormField::endpointHost, tr("Укажите адрес VPS")));
    found.add(FormField::endpointPort, portProblem(exit.endpointPort));
    // Blanks alone count as missing, but otherwise the key is checked untrimmed, so a blank around
    // it makes it invalid.
    found.add(FormField::serverPublicKey, nonEmpty(exit.serverPublicKey) ? keyProblem(exit.serverPublicKey)
                                                                         : tr("Вставьте публичный ключ сервера"));
    found.add(FormField::privateKey, privateKeyProblem(secrets.privateKey, hasStoredPrivateKey));
    // The preshared key is optional, so an empty one is no finding, whether or not anything is
    // stored.
    if (!secrets.presharedKey.empty() && !WireGuardKey::isValid(secrets.presharedKey)) {
        found.add(FormField::presharedKey, tr("Общий ключ — 44 символа base64 или пусто"));
    }
    if (!hasTunnelAddress(exit))
        found.add(FormField::tunnelAddress, tr("Адрес в туннеле — IPv4, например 10.66.66.2/32"));
    found.add(FormField::exitDNS, exitDNSProblem(exit.dnsServers));
    // Both ends are allowed: 1000 and 1500 pass, 999 and 1501 do not.
    if (exit.mtu < 1000 || exit.mtu > 1500) found.add(FormField::mtu, tr("MTU от 1000 до 1500"));
    // Zero is allowed, and in WireGuard it turns the keepalive off.
    if (exit.persistentKeepalive < 0 || exit.persistentKeepalive > 600) {
        found.add(FormField::keepalive, tr("Keepalive от 0 до 600 секунд"));
    }
    return found.issues;
}

} // namespace nimbrel::ConfigurationValidator
