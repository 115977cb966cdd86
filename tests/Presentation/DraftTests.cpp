/*
 * Checks the drafts behind the editing forms: that they return the record they were made from,
 * validate it, and take in the results of a server script or of typed text. A draft is built from
 * a model, changed through its fields or apply, and then assembled again. Secrets travel apart
 * from the record, and leaving them out differs from giving empty ones.
 */
#include <gmock/gmock.h>

#include "Presentation/DirectEntryText.h"
#include "Presentation/DirectListDraft.h"
#include "Presentation/ExitDraft.h"
#include "Presentation/ProfileDraft.h"
#include "Presentation/WizardSupport.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Changes = ExitDraft::ScriptApplication;

TEST(Drafts, GiveBackTheRecordTheyWereMadeFrom) {
    InternalProfile profile = sampleProfile();
    profile.addresses.push_back("192.168.1.0/24");
    profile.trustedCertificates = {sampleFingerprint('a'), sampleFingerprint('b')};
    // The spaces around the password must survive, as they may be part of it. The keys below are
    // trimmed instead: the line break goes, and a blank key becomes empty.
    ProfileDraft draft(profile, InternalSecrets{" p "}, false, true);
    EXPECT_EQ(draft.assembledProfile(), profile);
    EXPECT_EQ(draft.assembledSecrets(), InternalSecrets{" p "});

    ExitDraft exit(sampleExit(), ExitSecrets{sampleKey(1) + "\n", " "}, false, true);
    EXPECT_EQ(exit.assembledProfile(), sampleExit());
    EXPECT_EQ(exit.assembledSecrets(), (ExitSecrets{sampleKey(1), ""}));
    EXPECT_THAT(exit.validate(sampleConfiguration()), IsEmpty());
}

TEST(Drafts, MadeWithoutSecretsLeaveTheStoredOnesAlone) {
    ProfileDraft profile(sampleProfile(), std::nullopt, false, false);
    ExitDraft exit(sampleExit(), std::nullopt, false, false);
    // Typed into drafts made without secrets, this must have no effect: assembling yields no
    // secrets at all, so nothing can overwrite the stored ones.
    profile.password = exit.privateKey = "ignored\n";
    EXPECT_FALSE(profile.assembledSecrets() || exit.assembledSecrets() || exit.lacksOwnKey());
    EXPECT_THAT(profile.validate({}), IsEmpty());
    EXPECT_THAT(exit.validate({}), IsEmpty());

    // Empty secrets, unlike absent ones, mean that the password is known to be missing, so
    // validation asks for it.
    EXPECT_EQ(
        firstMessage(ProfileDraft(sampleProfile(), InternalSecrets{}, false, false).validate({}), FormField::password),
        "Укажите пароль");
    EXPECT_TRUE(ExitDraft(sampleExit(), ExitSecrets{" \n", ""}, false, false).lacksOwnKey());
    EXPECT_FALSE(ExitDraft::makeNew("").lacksOwnKey());
}

TEST(ProfileDraft, AnImportedFileNeedsOnlyAName) {
    auto draft =
        ProfileDraft::imported({"VPN.example", 10443, "alice", "p", "staff", {sampleFingerprint('A')}}, "Work");
    EXPECT_THAT(draft.validate({}), IsEmpty());
    // Host name and fingerprint come out in lower case. The password is not part of the profile.
    EXPECT_EQ(
        draft.assembledProfile(),
        (InternalProfile{draft.profile.id, "Work", "vpn.example", 10443, "alice", "staff", {sampleFingerprint('a')}}));
    EXPECT_TRUE(draft.isNew);
    EXPECT_NE(draft.profile.id, ProfileDraft::makeNew().profile.id);
}

// The fixture is built anew for each test, so changes applied to the draft in one do not reach
// another.
struct ServerScript : testing::Test {
    WireGuardServerScript::Result result{"10.66.66.3/32", sampleKey(7), true, 443};
    ExitDraft draft{sampleExit(), std::nullopt, false, false};
};

TEST_F(ServerScript, AFailedRunGivesOnlyItsTunnelAddress) {
    EXPECT_EQ(draft.apply({"10.66.66.2/24"}, "203.0.113.9", false), Changes{});
    EXPECT_EQ(draft.apply({"/"}, "203.0.113.9", false), Changes{});
    // The result also holds a key and a port, but with the last argument false they are ignored.
    EXPECT_EQ(draft.apply(result, "203.0.113.9", false), Changes{.addressChanged = true});
    EXPECT_EQ(draft.profile.tunnelAddress, "10.66.66.3/32");
}

TEST_F(ServerScript, AnExitOnTheSameHostAdoptsEverythingOnce) {
    // A blank host counts as not set, so the draft adopts the given one, trimmed but with its
    // capitals kept.
    draft.profile.endpointHost = " ";
    EXPECT_EQ(draft.apply(result, " VPS.example\n", true), (Changes{true, true, true, true, true, true}));
    EXPECT_EQ(draft.profile.endpointHost, "VPS.example");
    EXPECT_EQ(draft.profile.serverPublicKey, sampleKey(7));
    result.port = 444;
    // Hosts are compared without regard to case, so this is still the same server. Everything but
    // the port already agrees, and only the port is reported.
    EXPECT_EQ(draft.apply(result, "vps.EXAMPLE", true), Changes{.portAdopted = true});
    EXPECT_FALSE(ExitServerText::note(draft.profile));
}

TEST_F(ServerScript, AnExitOnAnotherHostKeepsItsKeyMaskAndPort) {
    EXPECT_EQ(draft.apply(result, "other.example", true), (Changes{.addressChanged = true, .maskRecorded = true}));
    EXPECT_EQ(ExitServerText::note(draft.profile), ExitServerText::maskChanged());
    EXPECT_EQ(ExitServerText::note({}), ExitServerText::scriptOutdated());
    // With no key of its own the exit takes the one from the script even on another host. Address
    // and mask were recorded by the first run, so they are not reported again.
    draft.profile.serverPublicKey.clear();
    EXPECT_EQ(draft.apply(result, "other.example", true), Changes{.serverKeyChanged = true});
}

TEST(DirectEntryText, ACommentBelongsToEveryValueOfItsLine) {
    // The comment starts at the first # and may contain more of them. It is repeated for both
    // values of its line, a comment on a line without values is dropped, and an empty one is not
    // written back.
    auto entries = DirectEntryText::parse("A.example, b.example # one # two \r\n\n# lost\n1.1.1.1;2.2.2.2 #");
    EXPECT_EQ(DirectEntryText::render(entries), "A.example  # one # two\nb.example  # one # two\n1.1.1.1\n2.2.2.2");
    EXPECT_EQ(DirectEntryText::parse(DirectEntryText::render(entries)), entries);
}

TEST(DirectListDraft, CommentsFollowTheirEntriesThroughNormalisation) {
    DirectListDraft draft(sampleConfiguration());
    draft.addressesText = "8.8.8.8/32 # DNS\n10.1.0.0/16";
    draft.domainsText = "https://Bank.example/ # банк\n? # what";
    DirectListDraft reopened(draft.assembled(), draft.assembledComments());
    EXPECT_EQ(reopened.addressesText, "8.8.8.8  # DNS\n10.1.0.0/16");
    EXPECT_EQ(reopened.domainsText, "bank.example  # банк\n?  # what");

    auto issues = draft.validate(sampleConfiguration());
    EXPECT_THAT(addressMessages(issues), ElementsAre("10.1.0.0/16 уже занят подключением «Office 1»"));
    EXPECT_THAT(domainMessages(issues), ElementsAre("«?» — не доменное имя"));
}

} // namespace
} // namespace nimbrel::test
