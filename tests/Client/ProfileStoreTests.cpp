#include <gmock/gmock.h>

#include <filesystem>

#include "Client/ProfileStore.h"
#include "Platform/LocalFileStore.h"
#include "support/ManualQueue.h"
#include "support/Models/Samples.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

struct ProfileStoreTest : testing::Test {
    TemporaryDirectory home;
    ManualClock clock;
    std::string path = home / "nimbrel/profiles.json";
    ProfileStore store{path, std::make_shared<LocalFileStore>(), clock, TimeZone::fixed(3600)};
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
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Loaded{{.watchdog = {5, 60}}}));
}

TEST_F(ProfileStoreTest, SetsABrokenFileAsideButNeverOverAnEarlierCopy) {
    std::string backup = path + ".broken-20260115-130000";
    writeFile(path, R"({"profiles":[{}]})");
    EXPECT_EQ(store.load(), ConfigurationLoad(Load::Recovered{backup, "profiles[1]: нет поля «id»"}));
    EXPECT_FALSE(fs::exists(path));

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

TEST(ProfileStore, FollowsEachPlatformsConventionForItsPath) {
    EXPECT_EQ(ProfileStore::linuxPath({{"XDG_CONFIG_HOME", "/cfg"}}, "/home/u"), "/cfg/nimbrel/profiles.json");
    EXPECT_EQ(ProfileStore::linuxPath({{"XDG_CONFIG_HOME", "cfg"}}, "/home/u"),
              "/home/u/.config/nimbrel/profiles.json");
    EXPECT_EQ(ProfileStore::windowsPath({{"APPDATA", "D:\\Data"}}, "C:\\u"), "D:/Data/Nimbrel/profiles.json");
    EXPECT_EQ(ProfileStore::windowsPath({{"APPDATA", ""}}, "C:\\u"), "C:/u/AppData/Roaming/Nimbrel/profiles.json");
}

} // namespace
} // namespace nimbrel::test
