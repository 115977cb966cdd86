/*
 * Checks how lists of addresses and domains are validated and how pasted text becomes list lines.
 * findings() places a second profile in a sample configuration and returns its issues with their
 * positions, so a test shows both the message and the line it belongs to. Positions start at zero
 * and count empty lines too. The direct list follows rules of its own and is tested separately.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Validation/ConfigurationValidator.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using namespace ConfigurationValidator;
using Lines = std::vector<std::string>;

/// "position: message".
Lines numbered(const ValidationIssues& issues) {
    return mapped(issues,
                  [](const ValidationIssue& each) { return std::to_string(each.field.line) + ": " + each.message; });
}

/// The lists of a second profile, beside Office 1, Exit 9 and a direct list.
Lines findings(Lines addresses, Lines domains = {}, std::string host = "198.51.100.2") {
    NimbrelConfiguration configuration = sampleConfiguration();
    configuration.directList = {{"8.8.8.0/24"}, {"bank.example"}};
    InternalProfile profile = sampleProfile(2);
    profile.addresses = std::move(addresses);
    profile.domains = std::move(domains);
    profile.host = std::move(host);
    // The profile is stored before it is checked, so validation has to leave out its own claims,
    // or its lines would clash with themselves.
    configuration.upsert(profile);
    return numbered(validate(profile, {}, true, configuration));
}

TEST(AddressLists, ExplainWhatIsWrongWithALine) {
    const std::pair<const char*, std::string> cases[] = {
        {"10.1.2.3/8", "Сеть указана адресом хоста. Имелось в виду 10.0.0.0/8?"},
        {" example.com:443", "«example.com:443» — это домен, добавьте его в список доменов"},
        {"example.com/path", "«example.com/path» — не IPv4-адрес и не сеть"},
        {"10.0.0.256", "«10.0.0.256» — не IPv4-адрес и не сеть"},
        {"0.0.0.0/0", "Слишком широкая сеть: нужна маска /8 или уже"},
        {"0.0.0.0/8", "0.0.0.0/8 нельзя направить в туннель"},
        {"127.0.0.1/32", "127.0.0.1 нельзя направить в туннель"},
        {"224.0.0.0/8", "224.0.0.0/8 нельзя направить в туннель"},
        {"169.254.0.0/16", "169.254.0.0/16 нельзя направить в туннель"},
        {"255.255.255.255", "255.255.255.255 нельзя направить в туннель"},
        {"198.51.100.0/24", "Это адрес сервера этого подключения: его трафик идёт мимо туннеля"},
        {"198.51.100.1", "198.51.100.1 — адрес сервера подключения «Office 1»"},
        {"203.0.113.0/24", "203.0.113.0/24 — адрес сервера выхода «Exit 9»"},
        {"10.1.0.0/16", "10.1.0.0/16 уже занят подключением «Office 1»"},
        {"8.8.8.8", "8.8.8.8 пересекается с 8.8.8.0/24, а эта сеть уже занята списком «Прямо в интернет»"},
    };
    for (const auto& [line, message] : cases) EXPECT_EQ(findings({"", line, "169.0.0.0/8"}), Lines{"1: " + message});
}

TEST(AddressLists, RememberALineTakenElsewhereButNotOneThatOverlaps) {
    EXPECT_EQ(findings({"172.16.0.0/12", "172.17.0.0/16", "172.17.0.0/16", "10.1.0.0/16", "10.1.0.0/16"}),
              (Lines{"1: 172.17.0.0/16 пересекается с 172.16.0.0/12 в этом же списке",
                     "2: 172.17.0.0/16 пересекается с 172.16.0.0/12 в этом же списке",
                     "3: 10.1.0.0/16 уже занят подключением «Office 1»", "4: 10.1.0.0/16 указан дважды"}));
}

TEST(DomainLists, OnlyEqualNamesConflict) {
    EXPECT_EQ(findings({},
                       {"*.A.example", "a.example.", "10.0.0.0/24", "a b", "VPN.example", "corp1.example",
                        "x.corp1.example", "example", "bank.example"},
                       "vpn.example"),
              (Lines{"1: a.example указан дважды", "2: «10.0.0.0/24» — это IP, добавьте его в список адресов",
                     "3: «a b» — не доменное имя", "4: Это имя сервера этого подключения: его трафик идёт мимо туннеля",
                     "5: corp1.example уже занят подключением «Office 1»",
                     "8: bank.example уже занят списком «Прямо в интернет»"}));
}

TEST(DirectList, MayHoldServersAndItsOwnStoredLines) {
    NimbrelConfiguration configuration = sampleConfiguration();
    configuration.directList = {{"8.8.8.8"}, {"bank.example"}};
    DirectList edited{{"8.8.8.8", "198.51.100.1", "203.0.113.9", "10.0.0.0/8"}, {"corp1.example", "bank.example"}};
    auto issues = inEnglish([&] { return validate(edited, configuration); });
    EXPECT_EQ(issues,
              (ValidationIssues{
                  {{FormField::address, 3},
                   "10.0.0.0/8 overlaps 10.1.0.0/16, and this network is already taken by connection “Office 1”"},
                  {{FormField::domain, 0}, "corp1.example is already taken by connection “Office 1”"}}));
    EXPECT_EQ(firstMessage(issues, {FormField::address, 3}), issues.at(0).message);
    // An issue on a single address line is not reported for the list field as a whole.
    EXPECT_FALSE(firstMessage(issues, FormField::addresses));
}

TEST(PastedEntries, AreSplitAndNormalisedWithoutLosingAny) {
    // Commas, semicolons, line breaks, spaces and the no-break space all separate, and a run of
    // them yields no empty entries.
    EXPECT_EQ(splitEntries("a, b;;c\r\n\nd\u00A0e"), (Lines{"a", "b", "c", "d", "e"}));
    // Only the empty line goes. What cannot be normalised stays as typed, and so does a repeat, so
    // that validation can still point at it.
    EXPECT_EQ(normalizedAddresses({" 10.0.0.1/32 ", "", "10.1.2.3/8", "x", "x"}),
              (Lines{"10.0.0.1", "10.1.2.3/8", "x", "x"}));
    // An entry that is no domain name is trimmed but keeps its case.
    EXPECT_EQ(normalizedDomains({" Example.COM. ", " Bad! "}), (Lines{"example.com", "Bad!"}));
}

} // namespace
} // namespace nimbrel::test
