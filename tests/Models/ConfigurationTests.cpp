/*
 * Checks the rules that the configuration model keeps in memory, without files or JSON. Edits go
 * by id, and derived views such as display names and parsed networks are computed from the raw
 * text that users typed, which stays as it is. Further tests cover the folding of the old direct
 * list into a named set, the precedence of watchdog switches, the opt-in of the sync book, and the
 * canonical forms of fingerprints and country codes.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Models/CertificateFingerprint.h"
#include "Models/CountryInfo.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(Configuration, EditsByIDKeepTheUsersOrder) {
    NimbrelConfiguration configuration{.profiles = {sampleProfile(1), sampleProfile(2)}, .exits = {sampleExit(9)}};
    // A known id is replaced in its place, so "Renamed" stays first; an unknown id, as in the next
    // call, goes to the end.
    configuration.upsert(InternalProfile{.id = uuid(1), .name = "Renamed"});
    configuration.upsert(sampleProfile(3));
    EXPECT_THAT(mapped(configuration.profiles, &InternalProfile::name), ElementsAre("Renamed", "Office 2", "Office 3"));
    EXPECT_EQ(configuration.kind(uuid(9)), ProfileKind::exit);
    EXPECT_EQ(configuration.displayName(uuid(9)), "Exit 9");

    // One call serves both kinds of profile: the id is found among the exits, and the three
    // internal profiles are untouched.
    configuration.remove(uuid(9));
    EXPECT_EQ(configuration.kind(uuid(9)), std::nullopt);
    EXPECT_EQ(configuration.profiles.size(), 3U);
}

TEST(Configuration, DisplayNamesFallBackStepByStep) {
    EXPECT_EQ((InternalProfile{.name = " Офис\t", .host = "h"}).displayName(), "Офис");
    // A name of blanks counts as empty. The host that replaces it is shown untrimmed, unlike a
    // name.
    EXPECT_EQ((InternalProfile{.name = "  ", .host = " h"}).displayName(), " h");
    EXPECT_EQ(inEnglish([] { return InternalProfile{}.displayName(); }), "Untitled");
    // The order is name, then country, then host, then a general word. " de " is trimmed and
    // matched in any case; "ZZ" names no country, so the host is used.
    EXPECT_EQ((ExitProfile{.countryCode = " de ", .endpointHost = "h"}).displayName(), "Германия");
    EXPECT_EQ((ExitProfile{.countryCode = "ZZ", .endpointHost = "h"}).displayName(), "h");
    EXPECT_EQ(ExitProfile{}.displayName(), "Выход");
}

TEST(Configuration, ParsedViewsSkipWhatDoesNotParse) {
    // Both addresses parse to the same network after trimming, and the view lists it once.
    // "-a.example" is left out because a label may not begin with a hyphen.
    InternalProfile profile{.addresses = {" 10.0.0.0/8", "10.0.0.0/8"}, .domains = {"-a.example", "B.Example"}};
    EXPECT_THAT(profile.networks(), ElementsAre(net("10.0.0.0/8")));
    EXPECT_THAT(profile.domainNames(), ElementsAre(domain("b.example")));

    // Only the part before the slash is read, so an empty prefix does no harm; in the refused
    // texts below that part is empty or no address.
    for (auto text : {"10.8.0.2/32", " 10.8.0.2 ", "10.8.0.2/"}) {
        EXPECT_EQ(ExitProfile{.tunnelAddress = text}.tunnelIPv4(), ip("10.8.0.2")) << text;
    }
    for (auto text : {"", "/", "/32", "10.8.0.256/32"})
        EXPECT_FALSE(ExitProfile{.tunnelAddress = text}.tunnelIPv4()) << text;
}

TEST(LegacyFold, MovesTheFlatListIntoANewSetOnce) {
    NimbrelConfiguration configuration;
    configuration.direct = {{{"10.0.0.0/8", "LAN"}, {"gone", "stale"}}, {{uuid(1), " мои ЗАПИСИ "}}};
    // Comments alone are no reason to fold: without entries in directList the result is empty,
    // which tells the caller that nothing has to be saved.
    EXPECT_FALSE(configuration.foldingLegacyDirectList());

    configuration.directList = {{"10.0.0.0/8"}, {"a.example", "a.example"}};
    auto folded = configuration.foldingLegacyDirectList().value();
    // The usual name is taken by " мои ЗАПИСИ ", since case and outer blanks do not count, so "
    // (1)" is added. Addresses come before domains, "LAN" moves from the comments to its entry,
    // and the stale comment is dropped. A new set keeps the repeated "a.example".
    EXPECT_EQ(folded.direct.ownSets.at(1), (OwnDirectSet{UUID::parse("6D6F6972-2D7A-4170-8973-6B6900000001").value(),
                                                         "Мои записи (1)",
                                                         true,
                                                         {{"10.0.0.0/8", "LAN"}, {"a.example"}, {"a.example"}}}));
    EXPECT_THAT(folded.direct.comments, IsEmpty());
    // The fold empties the old list, so a second run finds nothing to do.
    EXPECT_FALSE(folded.foldingLegacyDirectList());
}

TEST(LegacyFold, MergesIntoTheSetAsTheUserLeftIt) {
    NimbrelConfiguration configuration{.directList = {{}, {"a.example", "A.example", "A.example"}}};
    // The set from an earlier fold is recognised by its constant id, not by its name. The user's
    // name, switched-off state and the comment "old" therefore win over "new". Entries are
    // compared by exact text, so "A.example" is added beside "a.example", but once although it is
    // listed twice.
    configuration.direct = {{{"a.example", "new"}}, {{OwnDirectSet::legacyID, "Mine", false, {{"a.example", "old"}}}}};
    EXPECT_THAT(
        configuration.foldingLegacyDirectList()->direct.ownSets,
        ElementsAre(OwnDirectSet{OwnDirectSet::legacyID, "Mine", false, {{"a.example", "old"}, {"A.example"}}}));
}

TEST(DirectSettings, SetNamesClashWhateverTheirCaseOrComposition) {
    DirectSettings settings{.ownSets = {{uuid(1), "Мой банк"}}};
    EXPECT_TRUE(settings.nameIsTaken(" МОИ\u0306 БАНК\t"));
    // Passing the set's own id leaves it out of the search, so saving a set under its present name
    // is no clash.
    EXPECT_FALSE(settings.nameIsTaken("Мой банк", uuid(1)));
    EXPECT_FALSE(settings.nameIsTaken("Мой  банк"));
}

TEST(Watchdog, OverridesBeatTogglesAndNothingTurnsOffThePasswordCheck) {
    using enum CheckKind;
    WatchdogSettings settings;
    EXPECT_FALSE(settings.isEnabled(tcpProbe, {}));
    EXPECT_TRUE(settings.isEnabled(tcpProbe, CheckOverrides({{tcpProbe, CheckOverride::on}})));
    settings.checks.set(tcpProbe, true);
    EXPECT_TRUE(settings.isEnabled(tcpProbe, {}));
    EXPECT_FALSE(settings.isEnabled(tcpProbe, CheckOverrides({{tcpProbe, CheckOverride::off}})));

    settings.checks.values = {{authFailure, false}, {process, true}};
    // The password check stays on against both the toggle and the override.
    EXPECT_TRUE(settings.isEnabled(authFailure, CheckOverrides({{authFailure, CheckOverride::off}})));
    // Settings are equal when their checks act the same: a stored false for authFailure has no
    // effect, and true for process is the default. Comparing the raw maps would find a difference.
    EXPECT_EQ(settings, WatchdogSettings{});

    EXPECT_THAT(checks(ProfileKind::exit),
                ElementsAre(process, session, tunnelInterface, serverRoute, directRoutes, exitDNS, blackhole));
    EXPECT_EQ(checks(ProfileKind::internal).size(), 11U);
}

TEST(SyncBook, OnlyTheFirstSwitchOnOptsEverythingIn) {
    ICloudSyncBook book;
    // Switching off a book that was never on leaves no trace, not even started, so the lists of
    // the first real switch-on still count.
    book.setEnabled(false, {uuid(5)}, {});
    EXPECT_EQ(book, ICloudSyncBook{});
    book.setEnabled(true, {uuid(1)}, {uuid(9)});
    book.setEnabled(false, {}, {});
    // started is already set, so uuid(2) is not added: a profile that appeared while syncing was
    // off is not opted in by itself.
    book.setEnabled(true, {uuid(2)}, {});
    EXPECT_EQ(book, (ICloudSyncBook{.enabled = true, .started = true, .profiles = {uuid(1)}, .exits = {uuid(9)}}));
}

TEST(CertificateFingerprint, HasOneCanonicalForm) {
    using namespace CertificateFingerprint;
    std::string plain = sampleFingerprint('a');
    // 64 hex digits become 32 pairs. Text that is no fingerprint, like "abc" below, is shown
    // unchanged.
    EXPECT_THAT(display(plain), testing::MatchesRegex("(AA:){31}AA"));
    EXPECT_EQ(display("abc"), "abc");
    EXPECT_EQ(normalized(" " + display(plain) + "\n"), plain);
    // One digit short, one too many, and the right length with a letter outside a to f.
    for (const std::string& text : {plain.substr(1), plain + "a", sampleFingerprint('g')})
        EXPECT_FALSE(normalized(text));
    // Commas, semicolons and line ends separate entries, but a blank does not, so "a word" stays
    // whole. Empty pieces are skipped, and the last entry is dropped because it equals the first
    // one in canonical form.
    EXPECT_THAT(normalizedList(display(plain) + "; a word ,, ;\r\n" + plain), ElementsAre(plain, "a word"));
}

TEST(CountryInfo, NamesAndFlags) {
    EXPECT_EQ(CountryInfo::flag(" nl "), "🇳🇱");
    // A flag is built from two Latin letters without asking whether such a country exists; "РФ"
    // fails because its letters are Cyrillic.
    EXPECT_EQ(CountryInfo::flag("ZZ"), "🇿🇿");
    for (auto code : {"", "N", "NLD", "12", "N L", "РФ"}) EXPECT_FALSE(CountryInfo::flag(code)) << code;

    EXPECT_EQ(CountryInfo::names().size(), 50U);
    EXPECT_EQ(CountryInfo::common().front().name, "Австралия");
    EXPECT_EQ(CountryInfo::common().back().name, "Япония");
    // By code points, not by collation: the capital letters of an abbreviation come before every small letter.
    auto names = mapped(CountryInfo::common(), &CountryInfo::Country::name);
    EXPECT_LT(std::ranges::find(names, "США"), std::ranges::find(names, "Сербия"));
    // The list is sorted by the name in the current language, so the first country changes with
    // it.
    EXPECT_EQ(inEnglish(CountryInfo::common).front().name, "Armenia");
}

} // namespace
} // namespace nimbrel::test
