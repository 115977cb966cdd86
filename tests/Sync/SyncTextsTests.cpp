#include <gmock/gmock.h>

#include "Sync/ComputerName.h"
#include "Sync/ICloudDrive.h"
#include "Sync/SyncTexts.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

TEST(SyncTexts, NamesTheDayOfAnAgreementAsFarAsNeeded) {
    auto line = [](const char* time) {
        return ICloudSyncText::line(SyncState::Agreed{Date::parseISO8601(time).value()},
                                    Date::parseISO8601("2026-01-02T09:00:00Z").value(), TimeZone::fixed(3 * 3600));
    };
    // Days are judged at UTC+3, where the current time is 12:00 on 2 January. So 21:05Z on the 1st
    // is already 00:05 today, while 20:59Z is 23:59 yesterday. A date in 2025 gets its year as
    // well.
    EXPECT_EQ(line("2026-01-01T21:05:00Z"), "Сверено сегодня в 00:05");
    EXPECT_EQ(line("2026-01-01T20:59:00Z"), "Сверено 1 января в 23:59");
    EXPECT_EQ(line("2025-01-02T15:30:00Z"), "Сверено 2 января 2025 в 18:30");
    EXPECT_EQ(inEnglish([&] { return line("2025-12-31T15:30:00Z"); }), "Checked December 31, 2025 at 6:30 PM");
}

TEST(SyncTexts, EndsAnOfflineReasonWithOneFullStop) {
    EXPECT_EQ(ServerSyncText::offline(" No route... "), "Сайт Davazura недоступен: No route. Сверка повторится позже");
    // Nothing is left once spaces and full stops are stripped, so the wording without a reason is
    // used.
    EXPECT_EQ(ServerSyncText::offline(" .. "), "Сайт Davazura недоступен, сверка повторится позже");
}

TEST(SyncTexts, FollowsTheTransport) {
    EXPECT_EQ(SyncTexts{SyncTransportKind::icloud}.profileToggle(), "Синхронизировать через iCloud");
    EXPECT_EQ(SyncTexts{SyncTransportKind::server}.profileToggle(), "Синхронизировать через сайт Davazura");
    EXPECT_EQ(systemImage(SyncBadge::synced, SyncTransportKind::server), "globe");
    EXPECT_EQ(inEnglish([] { return help(SyncBadge::pending); }), "Not uploaded to iCloud yet");
}

TEST(ICloudDrive, FindsTheFileAndItsPlaceholder) {
    std::string folder = "/Users/a/Library/Mobile Documents/com~apple~CloudDocs/Nimbrel/";
    // A slash at the end of the home folder must not be doubled in the path.
    EXPECT_EQ(ICloudSyncPaths::file("/Users/a/"), folder + "Nimbrel.sync.json");
    EXPECT_EQ(ICloudSyncPaths::placeholder("/Users/a"), folder + ".Nimbrel.sync.json.icloud");
}

TEST(ICloudDrive, AsksOnlyForAnItemThatIsNotCurrent) {
    struct Items : CloudItems {
        std::optional<DownloadStatus> downloadStatus(const std::string& path) override {
            if (path == "plain") return CloudItems::downloadStatus(path);
            return path == "current" ? DownloadStatus::current : DownloadStatus::outdated;
        }
        void startDownloading(const std::string& path) override {
            asked.push_back(path);
            // A refused download must not escape from requestLatest; otherwise the loop below
            // would end with an exception.
            throw std::runtime_error("refused");
        }
        std::vector<std::string> asked;
    } items;
    for (const char* path : {"plain", "current", "old"}) SyncFreshness::requestLatest(path, items);
    EXPECT_THAT(items.asked, testing::ElementsAre("old"));
}

TEST(ComputerName, IsNeverEmpty) {
    EXPECT_EQ(ComputerName::choose("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ноутбук Ани\"\n", "host"), "Ноутбук Ани");
    // A name of blanks counts as none, so the trimmed host name is next, and the fixed word comes
    // last.
    EXPECT_EQ(ComputerName::choose("PRETTY_HOSTNAME=\"  \"", " host\n"), "host");
    EXPECT_EQ(ComputerName::choose("", ""), "Mac");
    EXPECT_NE(ComputerName::current(), "");
}

} // namespace
} // namespace nimbrel::test
