/*
 * Carries an exit from its stored form into editable fields and back, and merges in what a server
 * script reported. Keys and DNS servers live beside the profile as text, and are trimmed or split
 * when the draft is assembled. Validation runs on the assembled values, so it sees what would be
 * saved. The notes at the end choose a text by the state of the exit's server script.
 */
#include "Presentation/ExitDraft.h"

#include "Localization/L10n.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {
namespace {

/// Whether a value was reported and differed.
template <class Field, class Value>
bool adopt(Field& field, const std::optional<Value>& reported) {
    // No report and an equal value both give false, so the result can serve directly as a change
    // flag.
    if (!reported || field == *reported) return false;
    field = *reported;
    return true;
}

/// Another prefix length alone is no change.
bool adoptTunnelAddress(ExitProfile& exit, const std::string& reported) {
    auto pieces = Text::splitNonEmpty(reported, '/');
    auto address = pieces.empty() ? std::nullopt : IPv4Address::parse(pieces.front());
    if (!address || address == exit.tunnelIPv4()) return false;
    exit.tunnelAddress = reported;
    return true;
}

} // namespace

ExitDraft ExitDraft::makeNew(std::string key) {
    ExitProfile fresh{.id = UUID::random(), .tunnelAddress = "10.66.66.2/32", .dnsServers = {"1.1.1.1", "1.0.0.1"}};
    return {std::move(fresh), ExitSecrets{.privateKey = std::move(key)}, true, false};
}

// The DNS text is built from `profile`, as `edited` has been moved from by then. This relies on
// `profile` being declared before `dnsText`, since members are initialised in declaration order.
ExitDraft::ExitDraft(ExitProfile edited, const std::optional<ExitSecrets>& secrets, bool unsaved, bool inSync)
    : profile(std::move(edited)),
      privateKey(secrets ? secrets->privateKey : ""),
      presharedKey(secrets ? secrets->presharedKey : ""),
      dnsText(Text::join(profile.dnsServers, ", ")),
      secretsUnavailable(!secrets),
      isNew(unsaved),
      synced(inSync) {}

ExitProfile ExitDraft::assembledProfile() const {
    ExitProfile assembled = profile;
    assembled.dnsServers = ConfigurationValidator::splitEntries(dnsText);
    return ConfigurationValidator::normalized(std::move(assembled));
}

std::optional<ExitSecrets> ExitDraft::assembledSecrets() const {
    // Nothing means "leave the stored keys", which differs from a value with empty keys.
    if (secretsUnavailable) return std::nullopt;
    return ExitSecrets{Text::trimWhitespace(privateKey), Text::trimWhitespace(presharedKey)};
}

ValidationIssues ExitDraft::validate(const NimbrelConfiguration& configuration) const {
    return ConfigurationValidator::validate(assembledProfile(), assembledSecrets().value_or(ExitSecrets{}),
                                            secretsUnavailable, configuration);
}

bool ExitDraft::lacksOwnKey() const {
    return !isNew && !secretsUnavailable && Text::trimWhitespace(privateKey).empty();
}

ExitDraft::ScriptApplication ExitDraft::apply(const WireGuardServerScript::Result& result, std::string_view scriptHost,
                                              bool succeeded) {
    ScriptApplication changes;
    changes.addressChanged = result.tunnelAddress && adoptTunnelAddress(profile, *result.tunnelAddress);
    if (!succeeded) return changes;

    std::string host = Text::trimWhitespace(scriptHost);
    // The host is filled in before the comparison below, so a draft that had none counts as
    // pointing at the script's host and also takes its mask and port.
    changes.hostFilled = Text::trimBlanks(profile.endpointHost).empty() && !host.empty();
    if (changes.hostFilled) profile.endpointHost = host;
    bool sameHost = Text::lowercased(Text::trimBlanks(profile.endpointHost)) == Text::lowercased(host);

    std::string knownKey = Text::trimWhitespace(profile.serverPublicKey);
    // An exit on another host still takes the key if it has none. Comparing with the trimmed text
    // keeps stray blanks around the same key from counting as a change.
    if ((sameHost || knownKey.empty()) && result.serverPublicKey != knownKey) {
        changes.serverKeyChanged = adopt(profile.serverPublicKey, result.serverPublicKey);
    }
    // What the server runs is recorded whichever host the exit points at; the exit's own mask
    // follows only on the same host.
    changes.maskRecorded = adopt(profile.vpsMask, result.mask);
    if (sameHost) {
        changes.maskAdopted = adopt(profile.mask, result.mask);
        changes.portAdopted = adopt(profile.endpointPort, result.port);
    }
    return changes;
}

std::string ExitServerText::scriptOutdated() {
    return tr(
        "Скрипт для VPS обновлён: выполните его на сервере ещё раз, и маскировка станет быстрой. Если уже выполнили "
        "вручную, отметьте это кнопкой «Скрипт уже выполнен».");
}

std::string ExitServerText::maskChanged() {
    return tr(
        "Маскировка переключена, а VPS настроен по-старому: выполните скрипт для VPS ещё раз. Если уже выполнили "
        "вручную, отметьте это кнопкой «Скрипт уже выполнен».");
}

std::string ExitServerText::alreadyDone() {
    return tr("Скрипт уже выполнен");
}

std::optional<std::string> ExitServerText::note(const ExitProfile& exit) {
    if (!exit.serverScriptPending()) return std::nullopt;
    return exit.scriptSwitchesServer() ? maskChanged() : scriptOutdated();
}

} // namespace nimbrel
