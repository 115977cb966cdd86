/*
 * Drives three simulated devices through random edits, deletions, failed reads and syncs against
 * one string that plays the cloud file. Afterwards each device syncs in turn for two rounds; then
 * its live records must match the file, and one more sync must find nothing to write. The choices
 * come from one generator per household, so the seed named in a failure's trace leads back to its
 * events.
 */
#include <gmock/gmock.h>

#include <random>

#include "Base/Collections.h"
#include "SyncDevice.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;
using testing::Not;

/// Three computers with clocks that disagree, and one file.
class Household {
public:
    explicit Household(unsigned seed) : random(seed) {}

    void live() {
        SyncDevice& device = devices[pick(devices.size())];
        // Moves the clock by -300 to +301.5 seconds, so a later edit may carry an earlier time
        // than the one before it.
        device.now = device.now + static_cast<Seconds>(pick(7)) * 100.25 - 300;
        switch (pick(10)) {
            case 0:
            case 1: return editProfile(device);
            case 2: return editExit(device);
            case 3: return editDirect(device);
            case 4: return drop(device);
            case 5: return meetAnObstacle(device);
            case 6: return void(device.merge(SyncDevice::read(file))); // the write fails
            // Cases 7 to 9: three events in ten are syncs, and one such sync in twenty replaces.
            default: sync(device, /*replace=*/pick(20) == 0);
        }
    }

    /// True when it wrote.
    bool sync(SyncDevice& device, bool replace = false) {
        SyncMergeResult result = device.sync(file, replace);
        // The tunnel addresses that editExit sets stay on the device; neither they nor the key
        // below may reach the shared file.
        EXPECT_THAT(file, Not(HasSubstr("10.66.66.")));
        EXPECT_THAT(file, Not(HasSubstr(sampleKey(0xEE))));
        if (!result.document) return false;
        for (const auto& exit : result.document->exits) EXPECT_EQ(exit, exit.cleaned());
        return true;
    }

    /// Gives the number of live records that were compared.
    int expectAgreement(SyncDevice& device) const {
        SyncDocument cloud = SyncDocument::decode(file).value();
        const ICloudSyncBook& book = device.book();
        int compared = 0;
        for (std::uint8_t number = 1; number <= lastExit; ++number) {
            UUID id = uuid(number);
            const auto* profile = book.syncsProfile(id) ? device.configuration.profile(id) : nullptr;
            const auto* exit = book.syncsExit(id) ? device.configuration.exit(id) : nullptr;
            std::string password = device.secrets.ofProfile(id).password;
            // An unresolved conflict lets device and file differ, and a profile whose password was
            // dropped has no complete record to compare.
            if (book.conflicts.contains(id) || (profile && password.empty())) continue;

            // A record that is not live here counts as deleted, so the file must hold a tombstone
            // for it or nothing at all.
            std::string own(tombstoneFingerprint);
            if (profile) own = SyncProfileRecord{.profile = *profile, .password = password}.fingerprint();
            if (exit)
                own = SyncExitRecord{.profile = *exit, .presharedKey = device.secrets.ofExit(id).presharedKey}
                          .fingerprint();
            EXPECT_EQ(own, number <= lastProfile ? fingerprint(cloud.profiles, id) : fingerprint(cloud.exits, id))
                << device.name << " " << id.description();
            // Adds 1 for a live record and 0 for a tombstone.
            compared += profile || exit;
        }
        if (!book.directConflict) {
            EXPECT_EQ(device.configuration.directList, cloud.directList.list()) << device.name;
            EXPECT_EQ(device.configuration.direct.enabledCatalogSets,
                      cloud.directList.enabledCatalogSets.value_or(std::vector<std::string>{}));
        }
        return compared;
    }

    // Two devices share a name, so merging may not rely on names to tell devices apart.
    std::array<SyncDevice, 3> devices{SyncDevice("A"), SyncDevice("B"), SyncDevice("B")};

private:
    static constexpr std::uint8_t lastProfile = 4;
    static constexpr std::uint8_t lastExit = 6;

    template <class Record>
    static std::string fingerprint(const std::vector<Record>& records, UUID id) {
        const auto* record = findIf(records, [&](const Record& each) { return each.id == id; });
        return record ? record->fingerprint() : std::string(tombstoneFingerprint);
    }

    std::uint8_t pick(std::size_t count) { return static_cast<std::uint8_t>(random() % count); }
    std::string word() { return "word" + std::to_string(pick(100)); }

    /// Now and then a network that another profile or the direct list may hold.
    std::string network(int own) { return fmt::format("10.{}.0.0/16", pick(6) == 0 ? 99 : own); }

    void editProfile(SyncDevice& device) {
        std::uint8_t number = 1 + pick(lastProfile);
        InternalProfile profile = sampleProfile(number);
        profile.name = word();
        profile.addresses = {network(number)};
        device.optOut(profile.id);
        device.add(profile);
        device.secrets.internals[profile.id] = {word()};
    }

    void editExit(SyncDevice& device) {
        // Gives 6 or 5, the numbers above those of the profiles.
        ExitProfile exit = sampleExit(lastExit - pick(lastExit - lastProfile));
        exit.name = word();
        exit.tunnelAddress = fmt::format("10.66.66.{}/32", 2 + pick(9));
        device.optOut(exit.id);
        device.add(exit);
    }

    void editDirect(SyncDevice& device) {
        device.configuration.directList = {{network(50)}, {word() + ".example"}};
        // Enables no set or a single one, as the count is 0 or 1.
        device.configuration.direct.enabledCatalogSets.assign(pick(2), word());
    }

    void drop(SyncDevice& device) {
        UUID id = uuid(1 + pick(lastExit));
        switch (pick(3)) {
            case 0: return device.remove(id);
            case 1: return device.optOut(id);
            // Can leave a profile without its password, a state expectAgreement passes over.
            default: device.secrets.internals.erase(id);
        }
    }

    void meetAnObstacle(SyncDevice& device) {
        using namespace SyncState;
        SyncFileState obstacles[] = {Offline{"down"}, DriveOff{}, Downloading{}, Unreadable{},
                                     SignedOut{},     NeedsKey{}, WrongKey{}};
        SyncDevice before = device;
        SyncMergeResult result = device.merge(obstacles[pick(std::size(obstacles))], /*replace=*/pick(2));
        // Without a readable file nothing may change, even when asked to replace, and no document
        // may be offered for writing. The status is copied from the result itself, so the lines
        // below check it.
        EXPECT_EQ(result, (SyncMergeResult{before.configuration, before.secrets, result.status}));
        EXPECT_NE(result.status.line, "");
        EXPECT_EQ(result.status.badges.size(), before.book().profiles.size() + before.book().exits.size());
        for (const auto& [id, badge] : result.status.badges) EXPECT_EQ(badge, SyncBadge::blocked);
    }

    std::mt19937 random;
    std::string file;
};

TEST(SyncConvergence, ThreeDevicesAgreeWithinTwoRoundsAndThenWriteNothing) {
    constexpr int households = 25;
    int compared = 0;
    for (unsigned seed = 0; seed < households && !HasFailure(); ++seed) {
        SCOPED_TRACE(seed);
        Household household(seed);
        for (int event = 0; event < 60; ++event) household.live();
        // One round is not enough: the first device syncs before the last one's edits are in the
        // file, and the second round brings them to it.
        for (int round = 0; round < 2; ++round) {
            for (SyncDevice& device : household.devices) household.sync(device);
        }
        for (SyncDevice& device : household.devices) {
            compared += household.expectAgreement(device);
            // Writing again without a new edit would mean that devices could keep setting each
            // other off.
            EXPECT_FALSE(household.sync(device)) << device.name;
        }
    }
    // The bound is 225, so on average more than three of the six records are live on each device.
    EXPECT_GT(compared, households * 3 * 3) << "conflicts and deletions must not leave nothing to compare";
}

} // namespace
} // namespace nimbrel::test
