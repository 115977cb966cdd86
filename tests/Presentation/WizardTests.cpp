/*
 * Drives the exit wizard and the internal connection wizard as state machines, without a window.
 * Tests fill the draft as a form would, call advance() until it refuses, and then look at the step
 * reached and the issues left there. At the end apply() takes the result of saving and either
 * finishes or leads back to a page with a refused field. The internal wizard also checks the
 * gateway's certificate in two halves, beginProbe() and finishProbe(), so an answer may come after
 * the gateway has changed.
 */
#include <gmock/gmock.h>

#include "Presentation/ExitWizardState.h"
#include "Presentation/InternalWizardState.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct ExitWizard : testing::Test {
    using enum ExitWizardStep;

    KeyGenerator generateKey = [] { return sampleKey(2); };
    // Declared after generateKey, which its initialiser reads.
    ExitWizardState wizard{true, generateKey};

    bool advance(bool scriptFinished = false) { return wizard.advance(sampleConfiguration(), scriptFinished); }
};

TEST_F(ExitWizard, EachManualPageChecksOnlyItsOwnFields) {
    EXPECT_FALSE(advance() || wizard.hasInput() || wizard.stepNumber());
    wizard.chooseManual();
    // Three fields are already wrong: the key, the missing tunnel address and the name. Only the
    // key is reported, because the others belong to later pages.
    wizard.draft.profile = {.id = uuid(5), .name = "exit 9", .endpointHost = "vps.example", .serverPublicKey = "bad"};
    EXPECT_FALSE(advance());
    EXPECT_EQ(wizard.issues, (ValidationIssues{{FormField::serverPublicKey, "Ключ WireGuard — 44 символа base64"}}));

    wizard.draft.profile.serverPublicKey = sampleKey(1);
    // The loop ends because advance() returns false on a page with errors, and on the review page
    // as well.
    while (advance()) {
    }
    EXPECT_EQ(wizard.step(), tunnel);
    wizard.draft.profile.tunnelAddress = "10.66.66.2";
    while (advance()) {
    }
    // The name "exit 9" clashes with the existing "Exit 9", so names are compared without regard
    // to letter case.
    EXPECT_THAT(wizard.errors({FormField::name}), ElementsAre("Такое название уже есть"));
    wizard.draft.profile.name = "Home";
    while (advance()) {
    }
    EXPECT_EQ(wizard.step(), review);
    EXPECT_EQ(wizard.stepNumber(), wizard.stepTotal());
    EXPECT_THAT(wizard.draft.validate(sampleConfiguration()), IsEmpty());
}

TEST_F(ExitWizard, TheVPSRouteHasASidePageAndWaitsForTheScript) {
    wizard.chooseVPS();
    // The guide is a side page: it keeps step number 1, cannot be advanced from, and back()
    // returns to the page it belongs to.
    wizard.go(vpsGuide);
    EXPECT_EQ(wizard.stepNumber(), 1);
    EXPECT_FALSE(advance());
    wizard.back();
    EXPECT_EQ(wizard.step(), vpsHave);

    wizard.draft.profile.endpointHost = "203.0.113.7";
    inEnglish([&] {
        // Issue texts are made during advance(), so they stay English when read after this call.
        // The loop stops at the page that needs the finished script, which reports its refusal
        // under the host field.
        while (advance()) {
        }
    });
    EXPECT_THAT(wizard.errors({FormField::endpointHost}), ElementsAre("Set up the server first"));
    EXPECT_TRUE(advance(true));
    EXPECT_EQ(wizard.step(), nameCountry);
}

TEST_F(ExitWizard, AnImportReplacesTheDraftAndSurvivesGoingBack) {
    // Kept to show that a refused import leaves the draft untouched.
    ExitDraft before = wizard.draft;
    EXPECT_FALSE(wizard.importText("", generateKey));
    EXPECT_EQ(wizard.importError, "Пусто: в коде нет текста");
    EXPECT_FALSE(inEnglish([&] { return wizard.importText("{}", generateKey); }));
    EXPECT_EQ(wizard.importError, "These are neither Nimbrel settings nor a WireGuard configuration");
    EXPECT_EQ(wizard.draft, before);

    // The code has no client key, which importedWithoutKey() reports. Its excluded address is
    // offered through directAdditions().
    ASSERT_TRUE(
        wizard.importText(R"({"t":"nimbrel-wg","host":"203.0.113.7","port":1,"excluded":["5.5.5.5"],"serverKey":")" +
                              sampleKey(1) + "\"}",
                          generateKey));
    EXPECT_EQ(wizard.step(), nameCountry);
    EXPECT_TRUE(wizard.draft.synced && wizard.importedWithoutKey() && !wizard.importError);
    EXPECT_THAT(wizard.directAdditions(), ElementsAre("5.5.5.5"));

    // Going back forgets the chosen route but keeps the imported draft, so the host is still
    // there.
    wizard.back();
    EXPECT_EQ(wizard.route(), ExitWizardRoute::undecided);
    EXPECT_EQ(wizard.serverHost(), "203.0.113.7");
}

TEST_F(ExitWizard, ARefusedSaveLeadsToAPageOfTheRouteOrShowsEverything) {
    Save::Invalid refused{{{FormField::mtu, "a"}, {FormField::privateKey, "b"}}};
    wizard.chooseVPS();
    EXPECT_FALSE(wizard.apply(refused));
    // The VPS route has no page for either field, so the wizard cannot jump anywhere and joins the
    // messages into one failure text.
    EXPECT_EQ(wizard.failure, "a\nb");

    wizard.chooseManual();
    EXPECT_FALSE(wizard.apply(refused));
    // The wizard lands on the key page although the mtu issue is listed first, so list order does
    // not choose the page.
    EXPECT_EQ(wizard.step(), clientKey);
    EXPECT_EQ(wizard.issues, refused.issues);
    EXPECT_FALSE(wizard.movingForward() || wizard.failure);

    EXPECT_FALSE(wizard.apply(Save::Failed{"disk full"}));
    EXPECT_EQ(wizard.failure, "disk full");
    EXPECT_TRUE(wizard.apply(Save::Saved{}));
    // A successful save also clears the failure text of the attempt before it.
    EXPECT_FALSE(wizard.failure);
}

struct InternalWizard : testing::Test {
    using enum InternalWizardStep;

    InternalWizardState wizard{false};
    // An alias into the wizard, so it must be declared after it. Writes through it are what the
    // next advance() checks.
    ProfileDraft& draft = wizard.draft;

    InternalWizardStep advanceUntilStopped() {
        while (wizard.advance(sampleConfiguration())) {
        }
        return wizard.step();
    }
};

TEST_F(InternalWizard, StopsAtEachPageThatLacksSomething) {
    EXPECT_FALSE(wizard.hasInput());
    EXPECT_EQ(advanceUntilStopped(), gateway);
    draft.profile = sampleProfile(2);
    EXPECT_EQ(inEnglish([&] { return advanceUntilStopped(); }), login);
    EXPECT_THAT(wizard.errors(fields(login)), ElementsAre("Enter the password"));

    draft.password = "p";
    draft.domainsText = "corp1.example";
    EXPECT_EQ(advanceUntilStopped(), routes);
    EXPECT_THAT(addressMessages(wizard.issues), ElementsAre(testing::StartsWith("Укажите хотя бы один адрес")));
    draft.addressesText = "10.2.0.0/16, 10.1.0.0/16";
    EXPECT_EQ(advanceUntilStopped(), routes);
    draft.addressesText = "10.2.0.0/16";
    EXPECT_EQ(advanceUntilStopped(), names);

    wizard.back();
    EXPECT_EQ(number(wizard.step()), 4);
    // Stepping back drops the issues of the page just left. The domain that caused them is still
    // in the draft until it is cleared below.
    EXPECT_THAT(wizard.issues, IsEmpty());
    draft.domainsText.clear();
    EXPECT_EQ(advanceUntilStopped(), review);

    EXPECT_FALSE(wizard.apply(Save::Invalid{{{FormField::realm, "a"}, {FormField::host, "b"}}}));
    EXPECT_EQ(wizard.step(), gateway);
}

TEST_F(InternalWizard, ChecksEachGatewayOnceAndDropsLateAnswers) {
    draft.profile.host = "A.example ";
    auto first = wizard.beginProbe();
    // The request keeps the host as typed, while its key is trimmed and in lower case. That key is
    // why "a.example" below starts no second check unless one is forced.
    EXPECT_EQ(first, (GatewayProbeRequest{"A.example ", 443, "a.example:443"}));
    draft.profile.host = "a.example";
    EXPECT_FALSE(wizard.beginProbe());
    EXPECT_TRUE(wizard.beginProbe(true));

    draft.profile.port = 10443;
    auto second = wizard.beginProbe().value();
    // The first answer belongs to port 443 and the draft now says 10443, so it must be dropped.
    // Accepting it would approve a gateway that was not checked.
    wizard.finishProbe(CertificateProbe::Trusted{}, first.value());
    EXPECT_FALSE(wizard.certificateReady());
    wizard.finishProbe(CertificateProbe::Trusted{}, second);
    EXPECT_TRUE(wizard.certificateReady());
}

TEST_F(InternalWizard, AnUnknownCertificateMustBePinnedAndOnlyAFailedCheckCanBeSkipped) {
    wizard.finishProbe(CertificateProbe::Unknown{sampleFingerprint('b')}, wizard.beginProbe().value());
    draft.trustedCertificatesText = sampleFingerprint('A');
    // Skipping has no effect here: the check did get an answer, and its fingerprint is not among
    // those trusted.
    wizard.skipProbe();
    EXPECT_FALSE(wizard.certificateReady());
    wizard.trust(sampleFingerprint('b'));
    // Trusting the same fingerprint twice must add it once. The entry typed in upper case comes
    // out in lower case.
    wizard.trust(sampleFingerprint('b'));
    EXPECT_TRUE(wizard.certificateReady());
    EXPECT_EQ(draft.trustedCertificatesText, sampleFingerprint('a') + "\n" + sampleFingerprint('b'));

    // The check is forced because this gateway has already been checked.
    wizard.finishProbe(CertificateProbe::Failed{"timeout"}, wizard.beginProbe(true).value());
    EXPECT_FALSE(wizard.certificateReady());
    wizard.skipProbe();
    EXPECT_TRUE(wizard.certificateReady());
}

} // namespace
} // namespace nimbrel::test
