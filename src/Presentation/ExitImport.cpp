/*
 * Reads a pasted exit, checks it and makes an unsaved draft from it. A first character of '{'
 * selects the JSON reader, and other text goes to the wg-quick reader. Both fill the same record,
 * so one set of checks covers both forms. Errors carry a kind and a version, from which their text
 * can be rendered again later, except for the list of problems, which is kept as text.
 */
#include "Presentation/ExitImport.h"

#include <algorithm>

#include "Localization/L10n.h"
#include "Validation/WireGuardKey.h"

namespace nimbrel {

// The base class gets its text here, once; `description()` renders afresh for the kinds that have
// a fixed text.
ExitImport::ParseError::ParseError(Kind fault, std::int64_t number, const std::string& problems)
    : std::runtime_error(fault == Kind::invalid ? problems : rendered(fault, number)), kind(fault), version(number) {}

std::string ExitImport::ParseError::rendered(Kind fault, std::int64_t number) {
    switch (fault) {
        case Kind::unsupportedVersion: return tr("Версия формата %@ не поддерживается этим приложением", number);
        case Kind::empty: return tr("Пусто: в коде нет текста");
        case Kind::unrecognized: return tr("Это не настройки Davazura и не конфигурация WireGuard");
        // Has no fixed text: the constructor and `description()` both use the joined problems
        // instead of calling this.
        case Kind::invalid: break;
    }
    return {};
}

std::string ExitImport::ParseError::description() const {
    return kind == Kind::invalid ? what() : rendered(kind, version);
}

ExitImport::ParseError ExitImport::ParseError::unsupportedVersion(std::int64_t version) {
    return {Kind::unsupportedVersion, version, ""};
}

ExitImport::ParseError ExitImport::ParseError::invalid(const std::vector<std::string>& problems) {
    return {Kind::invalid, 0, Text::join(problems, "\n")};
}

ExitImport::ParseError ExitImport::ParseError::empty() {
    return {Kind::empty, 0, ""};
}

ExitImport::ParseError ExitImport::ParseError::unrecognized() {
    return {Kind::unrecognized, 0, ""};
}

ExitImport ExitImport::parse(std::string_view pasted) {
    std::string text = Text::trimWhitespace(pasted);
    if (text.empty()) throw ParseError::empty();
    // Trimming comes first, so blank lines before the brace do not send a settings code to the
    // wrong reader.
    ExitImport record = text.starts_with('{') ? parseJSON(text) : parseWGQuick(text);
    if (auto found = record.problems(); !found.empty()) throw ParseError::invalid(found);
    return record;
}

// Collects the problems instead of stopping at the first, so the user can correct them in one go.
std::vector<std::string> ExitImport::problems() const {
    std::vector<std::string> found;
    if (!IPv4Address::parse(endpointHost)) found.push_back(tr("Адрес VPS должен быть IPv4, например 203.0.113.7"));
    if (endpointPort < 1 || endpointPort > 65535) found.push_back(tr("Порт VPS: от 1 до 65535"));
    if (!WireGuardKey::isValid(serverPublicKey)) {
        found.push_back(tr("Открытый ключ сервера не разбирается (44 символа base64)"));
    }
    // An absent key is fine, since `makeDraft` generates one. A key that is present is checked
    // even if it is empty.
    if (clientPrivateKey && !WireGuardKey::isValid(*clientPrivateKey)) {
        found.push_back(tr("Закрытый ключ клиента не разбирается (44 символа base64)"));
    }
    if (!presharedKey.empty() && !WireGuardKey::isValid(presharedKey)) {
        found.push_back(tr("Общий ключ не разбирается (44 символа base64)"));
    }
    if (!IPv4Address::parse(address)) found.push_back(tr("Адрес клиента в туннеле должен быть IPv4"));
    for (const std::string& server : dnsServers) {
        if (!IPv4Address::parse(server)) found.push_back(tr("DNS «%@» не IPv4", server));
    }
    if (mtu < 1280 || mtu > 1500) found.push_back(tr("MTU: от 1280 до 1500"));
    for (const std::string& route : excludedRoutes) {
        if (!IPv4Network::parse(route)) found.push_back(tr("Маршрут «%@» не CIDR IPv4", route));
    }
    return found;
}

ExitDraft ExitImport::makeDraft(const std::optional<std::string>& newName, const KeyGenerator& generateKey) const {
    ExitProfile profile{.id = UUID::random(),
                        .name = newName.value_or(name),
                        .endpointHost = endpointHost,
                        .endpointPort = endpointPort,
                        .serverPublicKey = serverPublicKey,
                        .tunnelAddress = Text::contains(address, "/") ? address : address + "/32",
                        .dnsServers = dnsServers,
                        .mtu = std::clamp<std::int64_t>(mtu, 1000, 1500),
                        .mask = masked};
    // The generator runs only when the record brought no private key.
    ExitSecrets secrets{clientPrivateKey ? *clientPrivateKey : generateKey(), presharedKey};
    // Marked as new and outside settings sync; a caller that wants sync sets the flag afterwards.
    return {std::move(profile), secrets, true, false};
}

} // namespace nimbrel
