/*
 * Checks how profiles, exits and whole configurations are validated and normalised, using sample
 * records. The field tests swap one value into an otherwise valid record, validate it with its
 * secrets and put the old value back, so an issue can be laid to that value alone. The later tests
 * cover what one field cannot show: normalised records, when secrets are asked for, and the order
 * and wording of problems across a configuration.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Models/CertificateFingerprint.h"
#include "Validation/ConfigurationValidator.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using namespace ConfigurationValidator;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

/// Tries one field of a valid record at a time, against a configuration that holds its stored copy.
template <class Record, class Secrets>
struct Trial {
    // The calls below change these in place through a reference, so the field handed to them must
    // belong to this same object; a field of a copy would leave the validated record untouched.
    Record record;
    Secrets secrets;

    ValidationIssues issues() const { return validate(record, secrets, false, sampleConfiguration()); }

    // Expects no issue at all, not just none for this field. A braced list takes no part in
    // deducing `Value`, so the field alone decides it and {1, 65535} becomes a vector of the
    // port's own type.
    template <class Value>
    void accepts(Value& field, const std::vector<Value>& values) {
        for (const Value& value : values) {
            // EXPECT_THAT does not leave the function when it fails, so the old value is put back
            // either way and the next one starts from a valid record.
            Value valid = std::exchange(field, value);
            EXPECT_THAT(issues(), IsEmpty()) << testing::PrintToString(value);
            field = valid;
        }
    }

    // A single matcher in ElementsAre demands exactly one issue: a value that raises two, or one
    // at another place in the form, fails. The words need only be a part of the message.
    template <class Value>
    void refuses(Value& field, const std::vector<Value>& values, FormField place, const std::string& words) {
        for (const Value& value : values) {
            Value valid = std::exchange(field, value);
            EXPECT_THAT(issues(), ElementsAre(testing::FieldsAre(place, HasSubstr(words))))
                << testing::PrintToString(value);
            field = valid;
        }
    }
};

TEST(ProfileValidation, ChecksEachField) {
    Trial<InternalProfile, InternalSecrets> trial{sampleProfile(), {"secret"}};
    InternalProfile& profile = trial.record;

    trial.refuses(profile.name, {" "}, FormField::name, "Укажите название");
    // The sample configuration has an exit called «Exit 9», so names clash across both kinds of
    // record, with case and outer spaces ignored.
    trial.refuses(profile.name, {" EXIT 9"}, FormField::name, "уже есть");
    // An address ending in 255 passes, as a lone address does not tell its network's mask.
    trial.accepts(profile.host, {" VPN.Example ", "169.254.1.1", "192.168.1.255"});
    trial.refuses(profile.host, {" "}, FormField::host, "Укажите адрес шлюза");
    trial.refuses(profile.host, {"0.0.0.0", "127.0.0.1", "224.0.0.5", "255.255.255.255"}, FormField::host,
                  "не может быть");
    trial.refuses(profile.host, {"1.2.3", "vpn.example\n", "--help", "a b"}, FormField::host,
                  "Нужен IPv4-адрес или имя");
    trial.accepts(profile.port, {1, 65535});
    // The last value is 4294967739. Cut to 32 bits it would be 443, a valid port, so the range has
    // to be checked at full width.
    trial.refuses(profile.port, {0, 65536, (1LL << 32) + 443}, FormField::port, "Порт от 1");
    trial.accepts(profile.dnsServer, {"", " 10.0.0.1 "});
    trial.refuses(profile.dnsServer, {"10.0.0"}, FormField::dnsServer, "DNS");
    // The probe's address and port are two fields of the record but report at one place in the
    // form, so the words tell them apart.
    trial.refuses(profile.tcpProbeAddress, {"host"}, FormField::tcpProbe, "Адрес");
    trial.refuses(profile.tcpProbePort, {-1}, FormField::tcpProbe, "Порт");
    trial.accepts(profile.trustedCertificates, {{sampleFingerprint()}});
    // Two entries go in as one list and a single issue comes out, quoting 24 letters and an
    // ellipsis.
    trial.refuses(profile.trustedCertificates, {{sampleFingerprint('A'), "x"}}, FormField::trustedCertificates,
                  "«" + std::string(24, 'A') + "…»");
}

// They are written into openfortivpn's configuration, where a line break would start a setting of its own.
TEST(ProfileValidation, CredentialsFitOpenfortivpnInBytesAndHoldNoControlCharacters) {
    Trial<InternalProfile, InternalSecrets> trial{sampleProfile(), {"secret"}};
    // Each of the 32 letters takes two bytes in UTF-8, which makes 64, the longest login accepted.
    // One more Latin letter makes 65 bytes but only 33 characters, so counting characters would
    // let it through.
    std::string cyrillic = Text::fromScalars(std::u32string(32, U'я'));

    trial.accepts(trial.record.username, {" " + cyrillic + " "});
    trial.refuses(trial.record.username, {cyrillic + "a"}, FormField::username, "Логин длиннее 64 байт");
    // The zero-width space U+200B counts as a control character here. The last login is also too
    // long, at 66 bytes, yet must give only the issue about control characters.
    trial.refuses(trial.record.username, {"alice\n", "a\u200Bb", cyrillic + "\tb"}, FormField::username, "управляющие");
    trial.refuses(trial.record.username, {" "}, FormField::username, "Укажите логин");
    // Unlike the login, a password is not trimmed: a single space is a password.
    trial.accepts(trial.secrets.password, {" ", std::string(256, 'p')});
    trial.refuses(trial.secrets.password, {""}, FormField::password, "Укажите пароль");
    trial.refuses(trial.secrets.password, {std::string(257, 'p')}, FormField::password, "256");
    // The explicit length carries the string past its zero byte; without it the value would be a
    // plain "p" and pass.
    trial.refuses(trial.secrets.password, {"p\nhost = evil", std::string("p\0q", 3)}, FormField::password,
                  "управляющие");
    // The same 64 bytes that fit as a login are one too many for a realm.
    trial.refuses(trial.record.realm, {cyrillic}, FormField::realm, "63");
}

TEST(ExitValidation, ChecksEachField) {
    Trial<ExitProfile, ExitSecrets> trial{sampleExit(), {sampleKey(1), ""}};
    ExitProfile& exit = trial.record;
    std::string key = sampleKey(0xFF);
    // The key is 32 bytes of 0xFF, in base64 42 slashes, an 8 and an equals sign. The bad ones are
    // 43 characters long, lack the padding, use a sign from the URL-safe alphabet, or have a space
    // inside.
    std::vector<std::string> badKeys{key.substr(1), std::string(44, 'A'), Text::replacing(key, "/", "_"),
                                     "// " + key.substr(2)};

    // An exit may go without a name, which a profile may not.
    trial.accepts(exit.name, {""});
    trial.refuses(exit.name, {"office 1"}, FormField::name, "уже есть");
    // Any two Latin letters will do, in either case and with spaces around them. An empty code
    // means none was given, but a lone space is refused.
    trial.accepts(exit.countryCode, {"", " zz "});
    trial.refuses(exit.countryCode, {"NLD", "N1", "РФ", " "}, FormField::countryCode, "Код страны");
    trial.refuses(exit.endpointHost, {""}, FormField::endpointHost, "Укажите адрес VPS");
    trial.refuses(exit.endpointPort, {0}, FormField::endpointPort, "Порт");
    trial.accepts(exit.serverPublicKey, {" " + key + "\n"});
    trial.refuses(exit.serverPublicKey, {" "}, FormField::serverPublicKey, "Вставьте");
    trial.refuses(exit.serverPublicKey, badKeys, FormField::serverPublicKey, "44 символа");
    trial.refuses(trial.secrets.privateKey, {""}, FormField::privateKey, "Сгенерируйте");
    trial.refuses(trial.secrets.privateKey, badKeys, FormField::privateKey, "44 символа");
    trial.refuses(trial.secrets.presharedKey, badKeys, FormField::presharedKey, "Общий ключ");
    // The prefix length may be left out, but a slash with nothing after it is an error.
    trial.accepts(exit.tunnelAddress, {"10.66.66.2", "10.66.66.2/24", "10.66.66.0/24"});
    trial.refuses(exit.tunnelAddress, {"", "10.66.66.2/33", "10.66.66.2/", "x/32"}, FormField::tunnelAddress, "Адрес");
    trial.accepts(exit.dnsServers, {{" 10.66.66.1 ", ""}});
    // The inner braces are one list of servers each. An empty list, a blank entry and a loopback
    // address beside a good one are all refused.
    trial.refuses(exit.dnsServers, {{}, {" "}, {"1.1.1.1", "127.0.0.1"}}, FormField::exitDNS, "достижимый");
    // The malformed entry is the one reported, though the loopback address stands before it, and
    // it is quoted without its spaces.
    trial.refuses(exit.dnsServers, {{"127.0.0.1", " dns "}}, FormField::exitDNS, "«dns» — не IPv4-адрес");
    trial.accepts(exit.mtu, {1000, 1500});
    trial.refuses(exit.mtu, {999, 1501}, FormField::mtu, "MTU");
    trial.accepts(exit.persistentKeepalive, {0, 600});
    trial.refuses(exit.persistentKeepalive, {-1, 601}, FormField::keepalive, "Keepalive");

    EXPECT_EQ(WireGuardKey::hex(key), std::string(64, 'f'));
}

TEST(Normalisation, KeepsTheCaseOfNamesAndDropsRepeatedCertificates) {
    std::string pin = sampleFingerprint();
    // The displayed and the plain form of a fingerprint come down to one entry, as do "w " and
    // "w", and the blank one goes.
    EXPECT_EQ(
        normalized(InternalProfile{.name = " Офис ",
                                   .host = " VPN.Example ",
                                   .username = " Al ",
                                   .realm = " R ",
                                   .trustedCertificates = {CertificateFingerprint::display(pin), "w ", " ", pin, "w"}}),
        (InternalProfile{
            .name = "Офис", .host = "vpn.example", .username = "Al", .realm = "R", .trustedCertificates = {pin, "w"}}));
    // Blank DNS servers are dropped, but a repeated one stays, unlike a repeated certificate.
    EXPECT_EQ(normalized(ExitProfile{
                  .countryCode = " nl", .endpointHost = "VPS ", .dnsServers = {" 1.1.1.1 ", "", "1.1.1.1"}}),
              (ExitProfile{.countryCode = "NL", .endpointHost = "vps", .dnsServers = {"1.1.1.1", "1.1.1.1"}}));
}

std::vector<std::string> described(const std::vector<Problem>& problems) {
    return mapped(problems, &Problem::description);
}

TEST(WholeConfiguration, AsksForSecretsOnlyWhenGivenABundle) {
    NimbrelConfiguration configuration = sampleConfiguration();
    EXPECT_THAT(validate(configuration), IsEmpty());
    EXPECT_THAT(validate(configuration, sampleSecrets()), IsEmpty());

    std::string noPassword = "Подключение «Office 1»: Укажите пароль";
    // An empty bundle means the secrets are known to be absent, so each is asked for; with no
    // bundle they are not checked.
    EXPECT_THAT(described(validate(configuration, SecretsBundle{})),
                ElementsAre(noPassword, "Выход «Exit 9»: Сгенерируйте или вставьте приватный ключ"));
    // The last argument waives a missing exit key, but a key that is present and malformed is
    // still reported, as the next check shows.
    EXPECT_THAT(described(validate(configuration, SecretsBundle{}, true)), ElementsAre(noPassword));
    EXPECT_THAT(described(validate(configuration, SecretsBundle{.exits = {{uuid(9), {"bad", ""}}}}, true)),
                ElementsAre(noPassword, "Выход «Exit 9»: Ключ WireGuard — 44 символа base64"));
}

TEST(WholeConfiguration, ReportsEachProblemOnceInConfigurationOrder) {
    // The second profile takes the first one's name, which is reported once and not for both. The
    // only exit repeats an identifier, so identifiers must differ between profiles and exits too.
    NimbrelConfiguration configuration{
        .profiles = {sampleProfile(1), sampleProfile(2)}, .exits = {sampleExit(2)}, .directList = {{"x!"}, {}}};
    configuration.profiles[1].name = "Office 1";
    EXPECT_THAT(described(validate(configuration)), ElementsAre("Подключение «Office 1»: Такое название уже есть",
                                                                "Выход «Exit 2»: повторяется идентификатор",
                                                                "Прямо в интернет: «x!» — не IPv4-адрес и не сеть"));
}

} // namespace
} // namespace nimbrel::test
