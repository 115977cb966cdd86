/*
 * Checks the text form of the sync document: what is written, which version it declares, which
 * texts are refused, and how record contents are fingerprinted. Two records built from shared
 * samples serve as the baseline for the round trip and for the fingerprints. The fingerprint tests
 * pin exact strings and also show which differences must leave them alone.
 */
#include <gmock/gmock.h>

#include "Base/JsonCoding.h"
#include "Sync/SyncDocument.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// The same instant as 2026-01-15T12:00:00Z in the JSON texts below.
const Date noon{1768478400};

SyncProfileRecord profileRecord() {
    return {uuid(1), 3, noon, false, "Mac", sampleProfile(), "secret"};
}

SyncExitRecord exitRecord() {
    return {uuid(9), 1, noon, false, "", sampleExit(), sampleKey(0xEE), sampleKey(2)};
}

// Supplies a valid header, so that a refusal can only come from the members passed in.
std::string withMembers(const std::string& members) {
    return R"({"format": "nimbrel-sync", "version": 1, )" + members + "}";
}

TEST(SyncDocument, TravelsWithoutWhatBelongsToOneComputer) {
    SyncDocument document{
        {profileRecord(), {uuid(2), 5, noon, true}}, {exitRecord()}, {2, noon, "Mac", {"93.184.216.0/24"}}};
    std::string text = document.encoded();
    for (std::string local : {sampleKey(0xEE), std::string("privateKey"), std::string("10.66.66.2")}) {
        EXPECT_THAT(text, Not(HasSubstr(local)));
    }
    // The key and the tunnel address were not written, so the exit comes back in its cleaned form,
    // while the profile records come back as they were.
    document.exits[0] = exitRecord().cleaned();
    EXPECT_EQ(SyncDocument::decode(text), document);

    // A deleted record is written with these four members; no computer, profile or password
    // appears, not even as an empty value.
    EXPECT_EQ(
        Json::parse(text).find("profiles")->getIf<Json::Array>()->back().write(JsonStyle::helper),
        R"({"deleted":true,"id":"00000000-0000-0000-0000-000000000002","modifiedAt":"2026-01-15T12:00:00Z","revision":5})");
}

TEST(SyncDocument, NeedsTheSecondVersionOnlyForExtensions) {
    // Neither comment counts as an extension: one names a domain that is not in the list, the
    // other is empty. Version 1 is therefore still enough.
    DirectSettings direct{.comments = {{"gone.example", "no such line"}, {"a.example", ""}}};
    auto version = [&] {
        SyncDocument document{.directList = SyncDirectRecord::make(1, noon, "Mac", {{}, {"a.example"}}, direct)};
        EXPECT_EQ(SyncDocument::decode(document.encoded()), document);
        return *Json::parse(document.encoded()).find("version");
    };
    EXPECT_EQ(version(), toJson(1));
    // A comment with text on a listed domain has to be carried, which raises the version to 2.
    direct.comments["a.example"] = "bank";
    EXPECT_EQ(version(), toJson(2));
}

TEST(SyncDocument, IsUnreadableWhenAnythingIsAmiss) {
    std::string record = R"("profiles": [{"id": "00000000-0000-0000-0000-000000000001", "revision": 1, )";
    // A null list reads as an absent one, and a deleted record is accepted even with a profile of
    // the wrong type, so neither spoils the text.
    EXPECT_EQ(SyncDocument::decode(withMembers(R"("exits": null)")), SyncDocument{});
    EXPECT_TRUE(SyncDocument::decode(
        withMembers(record + R"("modifiedAt": "2026-01-15T12:00:00Z", "deleted": true, "profile": 1}])")));
    // One bad member refuses the whole text instead of being skipped. The last two cases are a
    // record that is not deleted yet has no profile, and a deleted one whose date has no time.
    for (std::string text :
         std::vector<std::string>{"", "[]", R"({"version": 1})", R"({"format": "nimbrel-settings", "version": 1})",
                                  R"({"format": "nimbrel-sync"})", R"({"format": "nimbrel-sync", "version": 3})",
                                  R"({"format": "nimbrel-sync", "version": "1"})", withMembers(R"("exits": {})"),
                                  withMembers(R"("directList": {"revision": 1})"),
                                  withMembers(record + R"("modifiedAt": "2026-01-15T12:00:00Z"}])"),
                                  withMembers(record + R"("modifiedAt": "2026-01-15", "deleted": true}])")}) {
        EXPECT_EQ(SyncDocument::decode(text), tl::unexpected(SyncDocumentError::unreadable)) << text;
    }
}

// A time kept with its fraction would outrank its own written copy, and its record would be uploaded for ever.
TEST(SyncDocument, ReadsTimesToTheWholeSecond) {
    std::string time = R"("modifiedAt": "2026-01-15T12:00:00.750Z")";
    auto document = SyncDocument::decode(withMembers(
        R"("profiles": [{"id": "00000000-0000-0000-0000-000000000001", "revision": 1, "deleted": true, )" + time +
        R"(}], "directList": {"revision": 1, "computer": "", "addresses": [], "domains": [], )" + time + "}"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->profiles.at(0).modifiedAt, noon);
    EXPECT_EQ(document->directList.modifiedAt, noon);
    // The empty direct record dates from before every real date.
    EXPECT_EQ(SyncDocument::decode(SyncDocument{}.encoded()), SyncDocument{});
}

// Stamps on disk hold these. The values were worked out apart from this code.
TEST(SyncFingerprint, KeepsItsForm) {
    // If one of these strings changes, stamps written earlier no longer match records that nobody
    // has edited.
    EXPECT_EQ(SyncDirectRecord{}.fingerprint(), "487f3f1ce966129b-45");
    EXPECT_EQ(profileRecord().fingerprint(), "a5ef2029cb7f18bf-343");
    EXPECT_EQ(exitRecord().fingerprint(), "a9a5c8a821cb77f9-428");
    // Deletion overrides content: the profile still held by the record does not affect the result.
    EXPECT_EQ((SyncExitRecord{.deleted = true, .profile = sampleExit()}).fingerprint(), "deleted");
}

TEST(SyncFingerprint, IgnoresStampsSpellingAndLocalValues) {
    SyncProfileRecord profile{uuid(1), 9, noon + 5, false, "Other", sampleProfile(), "secret"};
    // Spaces, case and the final dot are normalised before the fingerprint is taken, so a mere
    // respelling is no edit.
    profile.profile->domains = {" CORP1.example. "};
    EXPECT_EQ(profile.fingerprint(), profileRecord().fingerprint());
    // The local key and address stay out of the fingerprint; otherwise the same exit would look
    // different on each computer.
    EXPECT_EQ(exitRecord().cleaned().fingerprint(), exitRecord().fingerprint());

    SyncDirectRecord bare{.addresses = {"93.184.216.34"}};
    // A single host equals its /32 form, and a set list that is present but empty equals an absent
    // one. Naming a set is a real difference.
    SyncDirectRecord spelled{.addresses = {" 93.184.216.34/32"}, .enabledCatalogSets = std::vector<std::string>{}};
    EXPECT_EQ(spelled.fingerprint(), bare.fingerprint());
    spelled.enabledCatalogSets->push_back("banks");
    EXPECT_NE(spelled.fingerprint(), bare.fingerprint());
}

} // namespace
} // namespace nimbrel::test
