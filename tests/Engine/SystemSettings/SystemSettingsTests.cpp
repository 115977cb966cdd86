/*
 * Checks how the DNS servers, IPv6 mode and proxy bypass lists of network services are changed and
 * put back, on fake settings. The user's values go into a ledger and have to be secured there
 * before anything is changed; a restore writes them back and then removes them from the ledger.
 * The tests share that ledger between apply(), bypass() and restore(), so an empty ledger at the
 * end means nothing is still owed. Results come back as notes, compared here as lines of text.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Engine/SystemSettings/ExitSystemSettings.h"
#include "Engine/SystemSettings/ProxyBypass.h"
#include "support/Platform/FakeNetworkSettings.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using ExitSystemSettings::ServiceDNS;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;
using Texts = std::vector<std::string>;

// Puts the verdict of a note into its text, so that one matcher can check both; a failed note
// starts with "FAILED ".
Texts lines(const SettingsNotes& notes) {
    return mapped(notes, [](const SettingsNote& note) { return (note.ok ? "" : "FAILED ") + note.text; });
}

// The fixture is itself the keeper of the ledger that it passes to the code under test. Setting
// diskIsFull makes secureBackups() answer false, which must stop any change.
struct SystemSettings : testing::Test, LedgerKeeping {
    Ledger& contents() override { return ledger; }
    bool secureBackups() override { return !diskIsFull; }

    Texts apply() {
        return lines(ExitSystemSettings::apply({ip("127.0.0.1")}, settings, *this, ServiceDNS::pointedAtExit));
    }
    Texts restore() { return lines(ExitSystemSettings::restore(settings, ledger)); }
    Texts bypass(const Texts& entries) { return lines(ProxyBypass::update(entries, settings, *this).log); }

    FakeNetworkSettings settings;
    // Refers into `settings`, which therefore has to be declared first. The test that erases this
    // service does not touch the reference afterwards.
    FakeNetworkSettings::Service& wifi = settings["Wi-Fi"];
    Ledger ledger;
    bool diskIsFull = false;
};

TEST(Ledger, HasItsFixedFormAndNeedsEveryKey) {
    Ledger ledger{.dnsBackup = {{"Wi-Fi", {}}}, .ipv6Backup = {{"Wi-Fi", IPv6::Automatic{}}}, .processes = {4242}};
    std::string text = R"({"dnsBackup":{"Wi-Fi":[]},"ipv6Backup":{"Wi-Fi":{"automatic":{}}},"processes":[4242],)"
                       R"("proxyBypassBackup":{},"routes":[]})";
    EXPECT_EQ(encodeJson(ledger, JsonStyle::helper), text);
    EXPECT_EQ(decodeJson<Ledger>(text, JsonStyle::helper), ledger);
    // Renaming one key leaves "processes" missing. Decoding must throw then, rather than carry on
    // with an empty list.
    EXPECT_THROW(decodeJson<Ledger>(Text::replacing(text, "processes", "other"), JsonStyle::helper), DecodingError);
}

TEST_F(SystemSettings, ChangesTheActivePhysicalServicesAndPutsTheUsersValuesBack) {
    const IPv6Setting manual = IPv6::Manual{"fd00::2", 48};
    wifi.dns = {"9.9.9.9", "1.1.1.1"};
    wifi.ipv6 = manual;
    // IPv6 is already off here, so only the DNS of this service is changed. The bridge and the
    // disabled service are left alone, which is why just three lines are expected.
    settings.add("Ethernet", "en1").ipv6 = IPv6::Off{};
    settings.add("Bridge", "bridge0");
    settings.add("Dock", "en2").info.enabled = false;

    EXPECT_THAT(apply(), ElementsAre("DNS службы «Wi-Fi»: 127.0.0.1", "IPv6 службы «Wi-Fi» выключен на время выхода",
                                     "DNS службы «Ethernet»: 127.0.0.1"));
    ExitSystemSettings::remember(settings, ledger, ServiceDNS::pointedAtExit, {});
    EXPECT_THAT(apply(), IsEmpty());
    EXPECT_THAT(restore(),
                ElementsAre("DNS службы «Ethernet» возвращён: от DHCP",
                            "DNS службы «Wi-Fi» возвращён: 9.9.9.9, 1.1.1.1", "IPv6 службы «Wi-Fi» возвращён"));
    EXPECT_THAT(wifi.dns, ElementsAre("9.9.9.9", "1.1.1.1"));
    EXPECT_EQ(wifi.ipv6, manual);
    EXPECT_TRUE(ledger.isEmpty());
}

TEST_F(SystemSettings, FollowsThePlatformOnLeftoversAndOnIPv6SwitchedOnMeanwhile) {
    settings.leftoverMeansDHCP = settings.reasserts = true;
    // The loopback address is a leftover of the exit, not the user's choice. With
    // leftoverMeansDHCP it is not kept as a value to return to, so the restore leaves an empty
    // list.
    wifi.dns = {"127.0.0.1"};
    wifi.ipv6 = IPv6::Off{};
    ExitSystemSettings::remember(settings, ledger, ServiceDNS::pointedAtExit, {ip("127.0.0.1")});
    // IPv6 is switched on between the backup and the change. The restore must bring back this
    // newer mode, not the Off that was remembered first.
    wifi.ipv6 = IPv6::LinkLocal{};
    apply();
    restore();
    EXPECT_THAT(wifi.dns, IsEmpty());
    EXPECT_EQ(wifi.ipv6, IPv6Setting(IPv6::LinkLocal{}));
}

TEST_F(SystemSettings, ChangesNothingWithoutABackupOnTheDisk) {
    wifi.proxy.web = true;
    auto allRefused = testing::AllOf(testing::Not(IsEmpty()), testing::Each(testing::StartsWith("FAILED")));
    // Tries one fault at a time: an unreadable service, a failed listing, a full disk. The check
    // at the top of each pass shows that the fault before it left no partial backup in the ledger.
    for (bool* fault : {&wifi.isUnreadable, &settings.listingFails, &diskIsFull}) {
        EXPECT_TRUE(ledger.isEmpty());
        *fault = true;
        ExitSystemSettings::remember(settings, ledger, ServiceDNS::pointedAtExit, {});
        EXPECT_THAT(apply(), allRefused);
        EXPECT_THAT(bypass({"a.example"}), allRefused);
        EXPECT_THAT(settings.changes, IsEmpty());
        *fault = false;
    }
}

TEST_F(SystemSettings, KeepsABackupUntilItIsBackOrItsServiceIsProvenGone) {
    wifi.proxy.web = true;
    apply();
    bypass({"a.example"});
    const Ledger backups = ledger;

    // From here each way of failing must leave the ledger as it was copied above: lost batches,
    // refused changes, and a missing service while the listing fails. In the last case its absence
    // is not proven; once the listing works, the backups are dropped.
    settings.losesBatches = true;
    EXPECT_THAT(restore(), ElementsAre("FAILED не удалось вернуть DNS службе «Wi-Fi»: повтор позже",
                                       "FAILED не удалось вернуть IPv6 службе «Wi-Fi»: повтор позже"));
    settings.losesBatches = false;
    wifi.refusesChanges = true;
    restore();
    EXPECT_THAT(bypass({}), ElementsAre("FAILED не удалось вернуть исключения прокси службе «Wi-Fi»: повтор позже"));
    settings.erase("Wi-Fi");
    settings.listingFails = true;
    restore();
    bypass({});
    EXPECT_EQ(ledger, backups);

    settings.listingFails = false;
    EXPECT_THAT(restore(), ElementsAre("службы «Wi-Fi» больше нет: её DNS возвращать некуда",
                                       "службы «Wi-Fi» больше нет: её IPv6 возвращать некуда"));
    bypass({});
    EXPECT_TRUE(ledger.isEmpty());
}

TEST_F(SystemSettings, BuildsEachBypassListOnTheUsersOwn) {
    wifi.proxy = {.web = true};
    wifi.bypass = {"*.local", "b.example"};
    settings.add("PAC only", "en1").proxy.autoConfig = true;

    // Each domain yields itself and a wildcard, and the repeated one counts once. The user already
    // has b.example, so just three of the four entries are appended to the list.
    auto entries = ProxyBypass::entries({domain("b.example"), domain("a.example"), domain("b.example")});
    EXPECT_THAT(
        bypass(entries),
        ElementsAre("исключения прокси службы «Wi-Fi»: добавлены a.example, *.a.example, b.example, *.b.example"));
    EXPECT_THAT(wifi.bypass, ElementsAre("*.local", "b.example", "a.example", "*.a.example", "*.b.example"));
    EXPECT_THAT(bypass(entries), IsEmpty());
    EXPECT_THAT(ledger.proxyBypassBackup, ElementsAre(Key("Wi-Fi")));

    // The new list starts from the user's own two entries, so those added for the earlier call
    // disappear. Automatic configuration adds a final warning but does not prevent the change.
    wifi.proxy.autoConfig = true;
    EXPECT_EQ(bypass({"c.example"}).back(), "у службы «Wi-Fi» включён PAC-файл: исключения на него не действуют");
    EXPECT_THAT(wifi.bypass, ElementsAre("*.local", "b.example", "c.example"));

    // Without a proxy the service no longer needs the entries, so its list is restored although
    // c.example is still asked for.
    wifi.proxy = {};
    EXPECT_THAT(bypass({"c.example"}), ElementsAre("исключения прокси службы «Wi-Fi» возвращены"));
    EXPECT_THAT(wifi.bypass, ElementsAre("*.local", "b.example"));
    EXPECT_TRUE(ledger.isEmpty());
}

TEST_F(SystemSettings, BacksUpAListThatAlreadyHoldsEveryEntry) {
    wifi.proxy.secureWeb = true;
    wifi.bypass = {"a.example", "*.a.example"};
    // Nothing has to be written, yet the backup is taken. The later return finds the list equal to
    // it, so it reports success and clears the ledger without a single change.
    EXPECT_THAT(bypass({"a.example", "*.a.example"}), IsEmpty());
    EXPECT_THAT(ledger.proxyBypassBackup, ElementsAre(Key("Wi-Fi")));
    EXPECT_THAT(bypass({}), ElementsAre("исключения прокси службы «Wi-Fi» возвращены"));
    EXPECT_THAT(settings.changes, IsEmpty());
    EXPECT_TRUE(ledger.isEmpty());
}

// The warning needs both conditions: entries to add, and an effective proxy that none of the
// services accounts for. The second call lacks the entries, and the third has a service with a
// proxy.
TEST_F(SystemSettings, WarnsOfAProxyThatNoServiceHas) {
    settings.hasEffectiveProxy = true;
    EXPECT_TRUE(ProxyBypass::update({"a.example"}, settings, *this).warning);
    EXPECT_FALSE(ProxyBypass::update({}, settings, *this).warning);
    wifi.proxy.socks = true;
    EXPECT_FALSE(ProxyBypass::update({"a.example"}, settings, *this).warning);
}

} // namespace
} // namespace nimbrel::test
