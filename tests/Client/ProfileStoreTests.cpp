/*
 * Checks the profile store on a real temporary directory: what a load returns for a missing,
 * valid, broken or unreadable file, and what a save leaves on disk. A broken file is moved to a
 * backup named after the time; where that cannot be done it stays in place and the result carries
 * no backup path. The clock does not run by itself, so the backup's name can be known in advance.
 */
#include <gmock/gmock.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>

#include "Base/ScopeExit.h"
#include "Client/ProfileStore.h"
#include "Platform/LocalFileStore.h"
#include "support/ManualQueue.h"
#include "support/Models/Samples.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

struct ProfileStoreTest : testing::Test {
    // The members depend on their order: path is built from home, and store from path and clock.
    TemporaryDirectory home;
    ManualClock clock;
    std::string path = home / "nimbrel/profiles.json";
    ProfileStore store{path, std::make_shared<LocalFileStore>(), clock, TimeZone::fixed(3600)};

    /// File modes mean nothing to root, so root loads as somebody who owns neither the file nor its directory.
    ConfigurationLoad loadWithModes(int directoryMode, int fileMode) {
        constexpr uid_t nobody = 65534;
        // The temporary directory itself must let the other user through, or the load would fail
        // there before it met the modes under test.
        fs::permissions(home.path(), fs::perms(0755));
        fs::permissions(path, fs::perms(fileMode));
        fs::permissions(home / "nimbrel", fs::perms(directoryMode));
        // Runs after load has returned. The file system user is restored first, since the other
        // user may not change the directory's mode.
        ScopeExit restore([this] {
            ::setfsuid(::geteuid());
            fs::permissions(home / "nimbrel", fs::perms(0700));
        });
        ::setfsuid(nobody);
        return store.load();
    }
};

TEST_F(ProfileStoreTest, StartsFreshAndKeepsWhatIsSavedPrivate) {
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Fresh{}));
    EXPECT_TRUE(fs::is_empty(home.path()));

    store.save(sampleConfiguration());
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Loaded{sampleConfiguration()}));
    EXPECT_THAT(readFile(path), testing::HasSubstr("\"10.1.0.0/16\"\n"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(home / "nimbrel").permissions(), fs::perms(0700));
}

TEST_F(ProfileStoreTest, ClampsTheWatchdogPeriods) {
    writeFile(path, R"({"watchdog":{"periodSeconds":1,"pingPeriodSeconds":100}})");
    // The period of 1 is raised to 5 and the ping period of 100 is lowered to 60.
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Loaded{{.watchdog = {5, 60}}}));
}

TEST_F(ProfileStoreTest, SetsABrokenFileAsideButNeverOverAnEarlierCopy) {
    std::string backup = path + ".broken-20260115-130000";
    writeFile(path, R"({"profiles":[{}]})");
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Recovered{backup, "profiles[1]: нет поля «id»"}));
    EXPECT_FALSE(fs::exists(path));

    // The clock has not moved, so a second backup would need the name already taken. The file
    // therefore stays where it is and the first copy keeps its contents.
    writeFile(path, "not JSON");
    EXPECT_EQ(std::get<Load::Recovered>(store.load()).backup, std::nullopt);
    EXPECT_EQ(readFile(path), "not JSON");
    EXPECT_EQ(readFile(backup), R"({"profiles":[{}]})");
}

TEST_F(ProfileStoreTest, AFileThatCannotBeReadIsNotTakenForMissing) {
    fs::create_directories(path);
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Fresh{}));

    // This file opens, and reading it fails even for root.
    fs::remove(path);
    fs::create_symlink("/proc/self/mem", path);
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Recovered{std::nullopt, "Input/output error"}));
    EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(ProfileStoreTest, LosesNothingOfAFileThatItMayNotReadOrMove) {
    writeFile(path, "not JSON");
    EXPECT_EQ(loadWithModes(0777, 0), ConfigurationLoad(Load::Recovered{std::nullopt, "Permission denied"}));
    // The file can be read this time, but a directory without write permission does not let it be
    // moved away.
    EXPECT_EQ(std::get<Load::Recovered>(loadWithModes(0555, 0444)).backup, std::nullopt);
    EXPECT_EQ(readFile(path), "not JSON");

    // Most systems allow no hard link to another user's file, so this one has to be copied.
    EXPECT_EQ(readFile(std::get<Load::Recovered>(loadWithModes(0777, 0444)).backup.value()), "not JSON");
    EXPECT_FALSE(fs::exists(path));
}

TEST(ProfileStore, FollowsEachPlatformsConventionForItsPath) {
    EXPECT_EQ(ProfileStore::linuxPath({{"XDG_CONFIG_HOME", "/cfg"}}, "/home/u"), "/cfg/nimbrel/profiles.json");
    // A relative XDG_CONFIG_HOME is ignored, and the default below the home directory is used.
    EXPECT_EQ(ProfileStore::linuxPath({{"XDG_CONFIG_HOME", "cfg"}}, "/home/u"),
              "/home/u/.config/nimbrel/profiles.json");
    EXPECT_EQ(ProfileStore::windowsPath({{"APPDATA", "D:\\Data"}}, "C:\\u"), "D:/Data/Nimbrel/profiles.json");
    // An empty APPDATA counts as unset.
    EXPECT_EQ(ProfileStore::windowsPath({{"APPDATA", ""}}, "C:\\u"), "C:/u/AppData/Roaming/Nimbrel/profiles.json");
}

} // namespace
} // namespace nimbrel::test
