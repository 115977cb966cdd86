/*
 * Drives SyncMerger through simulated computers that take turns at one shared string. The fixture
 * leaves A and B agreed on a profile and an exit; tests then edit a device, the text or both, and
 * sync in a chosen order. That order matters: an edit reaches the text when its own device syncs,
 * and the other device sees it no sooner than its next sync. Outcomes are judged by the returned
 * result, the state of the devices and the text itself.
 */
#include <gmock/gmock.h>

#include "SyncDevice.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;

// The default clock of a SyncDevice, 0.7 s later, cut to the whole second.
const Date noon{1768478400};
const UUID office = uuid(1);
const UUID vps = uuid(9);

/// Two computers that agree on one profile and one exit.
class SyncMergerTest : public testing::Test {
protected:
    // A uploads first, so that B, which starts without records, receives both from the text. The
    // result of that upload is kept for the test of the first merge.
    SyncMergerTest() {
        a.add(sampleProfile());
        a.add(sampleExit());
        first = a.sync(file);
        b.sync(file);
    }

    SyncDocument cloud() const { return SyncDocument::decode(file).value(); }

    // Encoding leaves out the local values of an exit, so those cannot be planted this way.
    void editCloud(const std::function<void(SyncDocument&)>& edit) {
        SyncDocument document = cloud();
        edit(document);
        file = document.encoded();
    }

    SyncDevice a{"A"};
    SyncDevice b{"B"};
    std::string file;
    SyncMergeResult first;
};

TEST_F(SyncMergerTest, FirstMergeUploadsEverythingAndThenRests) {
    EXPECT_THAT(first.uploaded, ElementsAre(office, vps));
    EXPECT_EQ(first.status.line, "Ждёт выгрузки");
    // The merge that uploads does not itself count as agreement: the time stays unset, and
    // markAgreed supplies it below.
    EXPECT_FALSE(first.remoteApplied || first.configuration.iCloud.lastAgreedAt);
    EXPECT_EQ(cloud().profiles.at(0),
              (SyncProfileRecord{office, 1, noon, false, "A", sampleProfile(), "password of A"}));

    // The ids passed in are those still waiting: office comes out pending and vps synced, while
    // 77, which belongs to no record here, adds no badge.
    EXPECT_THAT(SyncMerger::markWaiting(first.status, {office, uuid(77)}).badges,
                ElementsAre(Pair(office, SyncBadge::pending), Pair(vps, SyncBadge::synced)));
    auto written = SyncMerger::markAgreed(first, noon + 60.5, TimeZone::utc());
    EXPECT_EQ(written.status.line, "Сверено сегодня в 12:01");

    // Takes over the agreed time. The next sync finds nothing to change and reports that time,
    // noon + 60 without its half second, rather than the clock of the device.
    a.configuration = written.configuration;
    auto second = a.sync(file);
    EXPECT_FALSE(second.document || second.remoteApplied);
    EXPECT_EQ(second.status.phase, SyncPhase(SyncState::Agreed{noon + 60}));
}

TEST_F(SyncMergerTest, AnExitKeepsItsOwnKeyAndAddressOnEachComputer) {
    EXPECT_EQ(b.configuration.exits, a.configuration.exits);
    // The private key of A does not travel, so B has an empty one; the second key is shared and
    // arrives.
    EXPECT_EQ(b.secrets.ofExit(vps), (ExitSecrets{"", sampleKey(2)}));

    a.configuration.exits[0].tunnelAddress = "10.66.66.7/32";
    EXPECT_FALSE(a.sync(file).document);
    b.configuration.exits[0].mtu = 1300;
    // B sets its own private key and clears the shared one. A must follow the clearing but keep
    // its own key, just as it takes the new mtu but keeps its tunnel address.
    b.secrets.exits[vps] = {sampleKey(0xBB), ""};
    b.sync(file);
    EXPECT_TRUE(a.sync(file).remoteApplied);
    EXPECT_EQ(a.configuration.exits[0].mtu, 1300);
    EXPECT_EQ(a.configuration.exits[0].tunnelAddress, "10.66.66.7/32");
    EXPECT_EQ(a.secrets.ofExit(vps), (ExitSecrets{sampleKey(0xEE), ""}));

    // Replaced in the text itself, because encoding a document would drop the address. A uploads
    // the exit again to blank it, although nothing was edited on A.
    file = Text::replacing(file, R"("tunnelAddress": "")", R"("tunnelAddress": "10.66.66.9/32")");
    EXPECT_THAT(a.sync(file).uploaded, ElementsAre(vps));
    EXPECT_EQ(cloud().exits.at(0).profile->tunnelAddress, "");
}

TEST_F(SyncMergerTest, BothComputersPickTheSameOfTwoUnsentEdits) {
    struct Case {
        int editsOfA;
        Seconds leadOfA;
        std::string winner;
    };
    // More edits beat a later clock: two by A win though its clock is 3600 s behind. With one edit
    // each, a lead of one second decides, and with equal clocks B wins on both computers.
    for (auto [editsOfA, leadOfA, winner] : {Case{2, -3600, "A"}, Case{1, 1, "A"}, Case{1, 0, "B"}}) {
        for (bool aWritesFirst : {true, false}) {
            SyncDevice left = a, right = b;
            std::string shared = file;
            left.now = right.now + leadOfA;
            for (int edit = 0; edit < editsOfA; ++edit) {
                left.profile(office).name = "A" + std::to_string(edit);
                // Merging after each edit without writing lets the merger register the edits one
                // by one while the text stays as it was.
                left.merge(SyncDevice::read(shared));
            }
            right.profile(office).name = "B";
            right.merge(SyncDevice::read(shared));

            // Whoever writes first must not affect the winner. The further rounds let the winning
            // edit travel back to the computer that lost.
            if (aWritesFirst) left.sync(shared);
            right.sync(shared);
            left.sync(shared);
            right.sync(shared);
            EXPECT_EQ(left.profile(office), right.profile(office));
            EXPECT_TRUE(left.profile(office).name.starts_with(winner)) << editsOfA << " " << leadOfA;
        }
    }
}

TEST_F(SyncMergerTest, DeletionsGoFirstSoThatAReplacementFits) {
    a.add(sampleProfile(2));
    a.sync(file);
    b.sync(file);
    a.remove(uuid(2));
    // On B these addresses still belong to profile 2. If B took the new office before deleting
    // profile 2, the addresses would be in use and office would be refused.
    a.profile(office).addresses = sampleProfile(2).addresses;
    // Opting out deletes the exit on B but leaves it on A, unlike remove() above.
    a.optOut(vps);
    a.sync(file);

    auto result = b.sync(file);
    EXPECT_TRUE(result.remoteApplied && !result.document);
    EXPECT_EQ(b.configuration.profiles, a.configuration.profiles);
    EXPECT_THAT(result.status.badges, ElementsAre(Pair(office, SyncBadge::synced)));
    EXPECT_THAT(b.configuration.exits, IsEmpty());
    // The secrets of the deleted profile and exit must go with them.
    EXPECT_EQ(b.secrets, (SecretsBundle{.internals = {{office, {"password of A"}}}}));
    EXPECT_FALSE(a.sync(file).document);
    EXPECT_TRUE(a.configuration.exit(vps)) << "taken out of sync, but kept here";
}

TEST_F(SyncMergerTest, ReplacingWinsOverNewerRecordsAndDeletions) {
    a.remove(office);
    a.add(sampleProfile(2));
    a.configuration.directList.domains = {"bank.example"};
    a.sync(file);

    // B still holds the old state and puts it over the text: office returns although A deleted it,
    // and the profile and the direct list that A added disappear from A.
    b.sync(file, /*replace=*/true);
    a.sync(file);
    EXPECT_THAT(a.configuration.profiles, ElementsAre(sampleProfile()));
    EXPECT_TRUE(a.configuration.directList.isEmpty());
}

TEST_F(SyncMergerTest, WhatDoesNotFitHereIsAConflictUntilItDoes) {
    InternalProfile own = sampleProfile(5);
    // Not enrolled in the sync book: a purely local profile can still stand in the way of a remote
    // change.
    b.configuration.upsert(own);
    a.profile(office).addresses = own.addresses;
    a.configuration.directList.domains = own.domains;
    a.sync(file);

    SyncDevice before = b;
    auto result = b.sync(file);
    EXPECT_FALSE(result.document || result.remoteApplied);
    // The stamps must not move for a refused change, because the last sync of this test still has
    // to take it.
    EXPECT_EQ(b.book().stamps, before.book().stamps);
    EXPECT_EQ(b.book().directStamp, before.book().directStamp);
    EXPECT_THAT(result.status.badges, ElementsAre(Pair(office, SyncBadge::blocked), Pair(vps, SyncBadge::synced)));
    EXPECT_EQ(result.status.line, b.book().conflicts.at(office) + "\n" + b.book().directConflict.value());
    EXPECT_THAT(result.status.line, HasSubstr("Office 5"));
    // A conflict is not an agreement, so the result comes back unchanged whatever the time given.
    EXPECT_EQ(SyncMerger::markAgreed(result, noon + 99), result);

    b.configuration.remove(own.id);
    // Nothing changed in the text; removing the local rival is enough for the next sync to take
    // both the profile and the direct list.
    EXPECT_EQ(b.sync(file).status.phase, SyncPhase(SyncState::Agreed{noon}));
    EXPECT_EQ(b.configuration.profiles, a.configuration.profiles);
    EXPECT_EQ(b.configuration.directList, a.configuration.directList);
}

TEST_F(SyncMergerTest, ANewRemoteProfileThatDoesNotFitIsNeitherTakenNorBadged) {
    InternalProfile own = sampleProfile(5), remote = sampleProfile(3);
    b.configuration.upsert(own);
    remote.addresses = own.addresses;
    a.add(remote);
    a.sync(file);

    SyncDevice before = b;
    auto result = b.sync(file);
    EXPECT_FALSE(result.document || result.remoteApplied);
    // The conflict is kept in the book under the id of a profile that B does not have, and no
    // badge is made for it.
    EXPECT_EQ(result.status.phase, SyncPhase(SyncState::Conflict{b.book().conflicts.at(remote.id)}));
    EXPECT_FALSE(result.status.badges.contains(remote.id));
    EXPECT_EQ(b.configuration.profiles, before.configuration.profiles);
    EXPECT_EQ(b.book().profiles, before.book().profiles);
    EXPECT_EQ(b.book().stamps, before.book().stamps);

    b.configuration.remove(own.id);
    EXPECT_EQ(b.sync(file).status.badges.at(remote.id), SyncBadge::synced);
    EXPECT_EQ(b.secrets.ofProfile(remote.id).password, "password of A");
}

TEST_F(SyncMergerTest, ALostPasswordIsRestoredOrHoldsItsProfileBack) {
    a.add(sampleProfile(2));
    // Office was uploaded earlier, so its password comes back from the text. Profile 2 was not, so
    // there is nothing to restore it from, and it is held back rather than uploaded without a
    // password.
    a.secrets.internals.clear();
    auto result = a.sync(file);
    EXPECT_FALSE(result.document);
    EXPECT_EQ(a.secrets.ofProfile(office).password, "password of A");
    EXPECT_EQ(result.status.badges.at(office), SyncBadge::synced);
    EXPECT_EQ(result.status.badges.at(uuid(2)), SyncBadge::blocked);

    b.secrets.internals.clear();
    // Even a replacing sync must not put a lost, empty password over the one in the text.
    EXPECT_EQ(b.sync(file, /*replace=*/true).status.badges.at(office), SyncBadge::blocked);
    EXPECT_EQ(cloud().profiles.at(0).password, "password of A");

    // A newer record that lacks a password makes the status ask for one, but does not wipe the
    // password A holds.
    editCloud([](SyncDocument& document) { document.profiles[0] = {office, 7, noon, false, "C", sampleProfile()}; });
    EXPECT_EQ(a.sync(file).status.line, "Укажите пароль");
    EXPECT_EQ(a.secrets.ofProfile(office).password, "password of A");
}

TEST_F(SyncMergerTest, AJoiningListYieldsToAnyButTheUntouchedEmptyOne) {
    SyncDevice joiner("C");
    joiner.configuration.direct = {.enabledCatalogSets = {"banks"}, .catalog = CachedCatalog{.country = "RU"}};
    SyncDevice second = joiner, third = joiner;
    second.configuration.directList.domains = {"own.example"};

    // The direct list in the text is still the untouched empty one, so the settings of the joiner
    // win and reach A. Its cached catalog stays behind, as it belongs to one computer.
    joiner.sync(file);
    a.sync(file);
    EXPECT_EQ(a.configuration.direct, DirectSettings{.enabledCatalogSets = {"banks"}});

    // The list in the text now has content, so this joiner gives up its own domain.
    second.sync(file);
    EXPECT_TRUE(second.configuration.directList.isEmpty());

    // The list is empty again, but through an edit, and so it counts: the third joiner loses its
    // sets and keeps just its local catalog.
    a.configuration.direct = {};
    a.sync(file);
    third.sync(file);
    EXPECT_EQ(third.configuration.direct, DirectSettings{.catalog = CachedCatalog{.country = "RU"}});
}

TEST_F(SyncMergerTest, TheHighestRevisionCanStillBeEdited) {
    editCloud([](SyncDocument& document) { document.profiles[0].revision = document.directList.revision = INT64_MAX; });
    a.sync(file);
    // The revision cannot rise above INT64_MAX, so a later time has to make the edit outrank the
    // record in the text. A full second is needed because fractions are dropped.
    a.now = a.now + 1;
    a.profile(office).name = "Renamed";
    a.configuration.directList.domains = {"bank.example"};
    a.sync(file);
    b.sync(file);
    EXPECT_EQ(cloud().profiles[0].revision, INT64_MAX);
    EXPECT_EQ(b.profile(office).name, "Renamed");
    EXPECT_THAT(b.configuration.directList.domains, ElementsAre("bank.example"));
}

TEST_F(SyncMergerTest, ATimeThatIsWrittenDifferentlyDoesNotUploadForEver) {
    // The first time has a fraction; the second, moved to UTC, is 04:59:59 on 1 January 10000,
    // past a four-digit year. Either could come out unequal to its own written copy.
    for (const char* time : {"2026-01-15T12:00:05.75Z", "9999-12-31T23:59:59-05:00"}) {
        SyncDevice reader = a, writer = b;
        std::string shared = Text::replacing(file, "2026-01-15T12:00:00Z", time);
        reader.sync(shared);
        // An edit to the exit makes the writer encode the whole document, which also rewrites the
        // odd time of the profile.
        writer.configuration.exits[0].mtu = 1300;
        writer.sync(shared);
        EXPECT_FALSE(reader.sync(shared).document) << time;
    }
}

TEST_F(SyncMergerTest, AnIdUsedForBothKindsIsMergedAsOneAndTheOtherCarried) {
    editCloud([](SyncDocument& document) {
        document.profiles.push_back({vps, 4, noon, false, "C", sampleProfile(9), "secret"});
    });
    SyncDevice joiner("C");
    // Each device syncs twice to show that the outcome is stable and that neither keeps rewriting
    // the text.
    for (SyncDevice* device : {&a, &joiner, &a, &joiner}) {
        auto result = device->sync(file);
        EXPECT_FALSE(result.document);
        EXPECT_EQ(result.status.line, "повторяется идентификатор");
    }
    // A already had an exit under this id and stays with it; the joiner had neither and takes the
    // profile.
    EXPECT_TRUE(a.configuration.exit(vps) && !a.configuration.profile(vps));
    EXPECT_TRUE(!joiner.configuration.exit(vps) && joiner.configuration.profile(vps));

    // The deletion must hit the exit record alone, not the profile that shares its id, and the
    // joiner must not lose its profile.
    a.remove(vps);
    a.sync(file);
    EXPECT_TRUE(cloud().exits.at(0).deleted && !cloud().profiles.at(1).deleted);
    EXPECT_FALSE(a.sync(file).document || joiner.sync(file).remoteApplied);
}

TEST_F(SyncMergerTest, RewritesForARepeatedRecordButNotForTheirOrder) {
    a.add(sampleProfile(2));
    a.sync(file);
    editCloud([](SyncDocument& document) { std::swap(document.profiles[0], document.profiles[1]); });
    EXPECT_FALSE(a.sync(file).document);

    // The repeated record is dropped by writing the text again, but nothing waits for upload, so
    // the phase is still an agreement.
    editCloud([](SyncDocument& document) { document.exits.push_back(document.exits[0]); });
    EXPECT_EQ(a.sync(file).status.phase, SyncPhase(SyncState::Agreed{noon}));
    EXPECT_EQ(cloud().exits.size(), 1u);
}

TEST_F(SyncMergerTest, RefillsAnErasedCopyAndDoesNothingWhileOff) {
    // B can rebuild the text exactly, although A was the one that uploaded it.
    EXPECT_EQ(b.merge(SyncState::Erased{}).document.value().encoded(), file);
    b.book().enabled = false;
    EXPECT_EQ(b.merge(SyncState::Missing{}), (SyncMergeResult{b.configuration, b.secrets, ICloudSyncStatus::off()}));
}

} // namespace
} // namespace nimbrel::test
