/*
 * Checks small platform values that other parts compare, store or show: paths, network
 * attachments, IPv6 settings and split DNS messages. The tests pin exact texts, since a changed
 * path or stored form would no longer match what was written before.
 */
#include <gmock/gmock.h>

#include "Base/JsonCoding.h"
#include "Platform/EnginePaths.h"
#include "Platform/NetworkServices.h"
#include "Platform/SplitDNSTexts.h"
#include "support/Platform/FakeNetworkProbe.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

TEST(EnginePaths, DerivesNamesFromSessionsAndTheEnvironment) {
    const UUID session = UUID::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301").value();
    // Uses the first eight hex digits of the session, in lower case.
    EXPECT_EQ(EnginePaths::macOS().wireGuardNameFile(session), "/var/run/nimbrel/wg-3f2504e0.name");

    ::setenv("ProgramData", "D:\\Data", 1);
    ::unsetenv("ProgramFiles");
    // The unset variable falls back to its usual folder on C:, and the backslash from the set one
    // becomes a slash.
    EXPECT_EQ(EnginePaths::windows(), (EnginePaths{"D:/Data/Nimbrel", "C:/Program Files/Nimbrel", "D:/Data/Nimbrel/run",
                                                   "D:/Data/Nimbrel/Logs"}));
}

TEST(PhysicalNetwork, NamesAndServersAreNoPartOfTheAttachment) {
    PhysicalNetwork other = homeNetwork();
    other.serviceName = "Ethernet";
    other.dnsServers.clear();
    EXPECT_TRUE(homeNetwork().sameAttachment(other));
    EXPECT_EQ(other.summary(), "Ethernet (en0) 192.168.1.10 через 192.168.1.1");

    // The router is part of the attachment, unlike the name and servers changed above, and without
    // it the summary drops its last part.
    other.router.reset();
    EXPECT_FALSE(homeNetwork().sameAttachment(other));
    EXPECT_FALSE(homeNetwork().sameAttachment(std::nullopt));
    EXPECT_EQ(other.summary(), "Ethernet (en0) 192.168.1.10");
}

TEST(IPv6Setting, KeepsItsFormInTheLedger) {
    // Checked in both directions, so a form that is written but not read back, or the reverse, is
    // caught. Settings without details are still objects, {} inside their name.
    const std::pair<IPv6Setting, std::string> cases[] = {
        {IPv6::Automatic{}, R"({"automatic":{}})"},
        {IPv6::Off{}, R"({"off":{}})"},
        {IPv6::LinkLocal{}, R"({"linkLocal":{}})"},
        {IPv6::Manual{"fd00::2", 48}, R"({"manual":{"address":"fd00::2","prefixLength":48}})"},
    };
    for (const auto& [setting, text] : cases) {
        EXPECT_EQ(encodeJson(setting, JsonStyle::helper), text);
        EXPECT_EQ(decodeJson<IPv6Setting>(text, JsonStyle::helper), setting);
    }
}

TEST(SplitDNSTexts, OnlyTheMacOSWordingIsTranslated) {
    SplitDNSTexts texts = SplitDNSTexts::macOS();
    EXPECT_EQ(inEnglish([&] { return texts.ok(3); }), "files: 3");
    // Changing one field makes this a different wording, so even ok, which does not use the arrow,
    // stays untranslated.
    texts.appliedArrow = "=>";
    EXPECT_EQ(inEnglish([&] { return texts.ok(3); }), "файлов: 3");
    EXPECT_EQ(texts.applied("ppp0", "10.0.0.1"), "Vodevov: ppp0 => 10.0.0.1");
}

} // namespace
} // namespace nimbrel::test
