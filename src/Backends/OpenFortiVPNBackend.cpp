/*
 * Turns a profile and a password into a launch of openfortivpn, and the program's errors into
 * explanations for the user. launchProblem judges the values first; makeLaunchRequest then chooses
 * between address and name, and dial builds the arguments. dial checks nothing itself, so it
 * relies on launchProblem having passed. Once the program runs, explain words its errors.
 */
#include "Backends/OpenFortiVPNBackend.h"

#include <fmt/format.h>

#include "Base/Collections.h"
#include "Localization/L10n.h"
#include "Models/CertificateFingerprint.h"
#include "Models/InternalProfile.h"
#include "Parsing/OpenFortiVPNOutputParser.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {
namespace {

// The sizes of the program's own buffers; it cuts what is longer without a word.
constexpr std::size_t maximumUsernameBytes = 64;
constexpr std::size_t maximumPasswordBytes = 256;
constexpr std::size_t maximumRealmBytes = 63;

// The first match wins, so causes in the network come before the general TLS one: "SSL_connect:
// Connection refused" is explained as a refused connection. Nothing is returned for an unknown
// error, which lets explain go on.
std::optional<std::string> networkExplanation(const std::string& error) {
    auto mentions = [&](std::string_view part) { return Text::contains(error, part); };
    if (mentions("Connection refused")) return tr("Шлюз отклонил соединение: проверьте адрес и порт.");
    if (mentions("timed out") || mentions("not responding to echo")) return tr("Шлюз не отвечает.");
    if (mentions("No route to host") || mentions("unreachable")) return tr("До шлюза нет пути.");
    if (mentions("modem hanging up") || mentions("at the peer's request")) return tr("Шлюз закрыл соединение.");
    if (mentions("SSL_connect")) return tr("Не удалось установить TLS-соединение со шлюзом.");
    if (mentions("tunnel mode is allowed"))
        return tr("Шлюз не разрешил туннель: проверьте область и права учётной записи.");
    return std::nullopt;
}

std::optional<std::string> pppExplanation(const std::string& error) {
    if (Text::contains(error, "does not support PPP")) return tr("В ядре нет PPP: загрузите модуль ppp_generic.");
    if (Text::contains(error, "pppd: No such file")) return tr("Не найден pppd: установите пакет ppp.");
    return std::nullopt;
}

} // namespace

OpenFortiVPNBackend::OpenFortiVPNBackend(std::string executable, std::string caFile, AcceptRemote pppdAcceptRemote,
                                         bool explainsPPP)
    : program(std::move(executable)),
      trustedAuthorities(std::move(caFile)),
      acceptRemote(std::move(pppdAcceptRemote)),
      advisesOnPPP(explainsPPP) {}

// Returns the first problem found, or nothing when the launch may go ahead. The host is trimmed
// just as makeLaunchRequest trims it, so both judge the same text.
std::optional<std::string> OpenFortiVPNBackend::launchProblem(const InternalProfile& profile,
                                                              const std::string& password) {
    using ConfigurationValidator::credentialProblem;
    std::string host = Text::trimBlanks(profile.host);
    if (!IPv4Address::parse(host) && !DomainName::parse(host)) return tr("Нужен IPv4-адрес или имя сервера");
    if (profile.port < 1 || profile.port > UINT16_MAX) return tr("Порт от 1 до 65535");
    // Only the username is checked for being empty here; an empty realm is allowed, and dial then
    // leaves out its option.
    if (profile.username.empty()) return tr("Укажите логин");
    if (auto problem = credentialProblem(profile.username, tr("Логин"), maximumUsernameBytes)) return problem;
    if (auto problem = credentialProblem(profile.realm, tr("Область"), maximumRealmBytes)) return problem;
    return credentialProblem(password, tr("Пароль"), maximumPasswordBytes);
}

// For vpn.example without pins the program gets the name; with a pin it gets the address, such as
// 198.51.100.1. A host that is no name is replaced by `gatewayIP` too.
LaunchRequest OpenFortiVPNBackend::makeLaunchRequest(const InternalProfile& profile, const std::string& password,
                                                     IPv4Address gatewayIP) {
    auto name = DomainName::parse(Text::trimBlanks(profile.host));
    bool needsName = name && profile.trustedCertificates.empty();
    return dial(needsName ? name->value() : gatewayIP.description(), profile, password);
}

LaunchRequest OpenFortiVPNBackend::dial(const std::string& host, const InternalProfile& profile,
                                        const std::string& password) const {
    // Without -c, a password in the system's configuration file would beat the one on standard input.
    std::vector<std::string> arguments{
        "-c", "/dev/null", "--no-routes", "--no-dns", "--pppd-use-peerdns=0", "--username=" + profile.username};
    if (!profile.realm.empty()) arguments.push_back("--realm=" + profile.realm);
    // Each pin is passed in its normalized form, as an option of its own.
    for (const std::string& pin : compactMapped(profile.trustedCertificates, CertificateFingerprint::normalized)) {
        arguments.push_back("--trusted-cert=" + pin);
    }
    if (!trustedAuthorities.empty()) arguments.push_back("--ca-file=" + trustedAuthorities);
    // The d format writes the flag as 1 or 0; without it fmt would print true or false.
    if (auto accepts = acceptRemote()) arguments.push_back(fmt::format("--pppd-accept-remote={:d}", *accepts));
    // The "--" ends the options, so whatever follows is read as the gateway, for example
    // vpn.example:443.
    arguments.insert(arguments.end(), {"--", fmt::format("{}:{}", host, profile.port)});
    // The password goes through standard input, as arguments can be seen in the system's process
    // list. The newline ends the line that the program reads.
    return {.executable = program, .arguments = std::move(arguments), .standardInput = password + "\n"};
}

// A new parser for each call, so one run's parsing state cannot reach another.
std::unique_ptr<FortiOutputParsing> OpenFortiVPNBackend::makeParser() const {
    return std::make_unique<OpenFortiVPNOutputParser>();
}

// PPP advice is tried only when the network gave no explanation and the subclass asked for it. An
// unknown error is shown as it came, after the program's name: "openfortivpn: some error".
std::string OpenFortiVPNBackend::explain(const std::string& error) const {
    auto explanation = networkExplanation(error);
    if (!explanation && advisesOnPPP) explanation = pppExplanation(error);
    return explanation.value_or(displayName() + ": " + error);
}

} // namespace nimbrel
