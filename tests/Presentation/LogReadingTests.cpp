/*
 * Reads logs back from real files in a temporary directory: the tail of one file, its lines joined
 * with those of the rotated file, a signature that reveals changes, and filtered watchdog or
 * connection records. Each test writes its files first and then calls the reader on the same path.
 * Line styling is checked separately, on plain strings.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "Base/Collections.h"
#include "Logging/LogFiles.h"
#include "Presentation/LogLineStyle.h"
#include "Presentation/LogReading.h"
#include "support/TemporaryDirectory.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using namespace LogReading;
using testing::ElementsAre;
using testing::IsEmpty;

struct LogReadingTest : testing::Test {
    TemporaryDirectory logs;
    // Must stay below logs, because members are initialised in declaration order and this one uses
    // the directory.
    std::string path = LogFiles::watchdog(logs.path());
    Date noon{1768478400};
};

TEST_F(LogReadingTest, TheTailHoldsWholeLinesOnly) {
    EXPECT_THAT(tail(path, 100), IsEmpty());
    writeFile(path, "one\r\n\ntw\xff\nthree\n");
    EXPECT_THAT(tail(path, 100), ElementsAre("one", "tw\uFFFD", "three"));
    // The text is 16 bytes long, so 10 bytes start exactly at "tw" and keep that line. With 9 the
    // cut falls inside it, and the partial line is dropped.
    EXPECT_THAT(tail(path, 10), ElementsAre("tw\uFFFD", "three"));
    EXPECT_THAT(tail(path, 9), ElementsAre("three"));
    writeFile(path, "no line feed");
    // Without a line feed in the last 5 bytes there is no known line start, so nothing is
    // returned.
    EXPECT_THAT(tail(path, 5), IsEmpty());
}

TEST_F(LogReadingTest, ReadsAcrossOneRotation) {
    writeFile(path + ".2", "0\n");
    writeFile(path + ".1", "1\n2\n");
    writeFile(path, "3\n4\n");
    // The older ".1" file comes first and ".2" is not read. A limit keeps the newest lines, even
    // across the two files.
    EXPECT_THAT(lines(path), ElementsAre("1", "2", "3", "4"));
    EXPECT_THAT(lines(path, 3), ElementsAre("2", "3", "4"));
    EXPECT_THAT(lines(path, 0), IsEmpty());
}

TEST_F(LogReadingTest, TheSignatureFollowsSizeAndTimeOfBothFiles) {
    EXPECT_EQ(signature(path), "-|-");
    writeFile(path + ".1", "abc");
    auto modifiedAt = [&](int milliseconds) {
        std::chrono::system_clock::time_point time(std::chrono::milliseconds{milliseconds});
        std::filesystem::last_write_time(path + ".1", std::chrono::file_clock::from_sys(time));
        return signature(path);
    };
    EXPECT_EQ(modifiedAt(5000), "-|3@5.0");
    // Size stays at 3 bytes here, so the fraction of a second alone reveals the change.
    EXPECT_EQ(modifiedAt(5250), "-|3@5.25");
}

TEST_F(LogReadingTest, FiltersWatchdogRecords) {
    std::vector<WatchdogRecord> records{
        {noon - 1, false, uuid(1), "", "a"}, {noon, true, uuid(1), "", "b"}, {noon + 1, false, std::nullopt, "", "c"}};
    // The junk lines between the records must be skipped without disturbing their neighbours.
    writeFile(path, Text::join(mapped(records, [](const auto& record) { return record.line(); }), "\njunk\n"));
    auto found = [&](const WatchdogFilter& filter, std::size_t limit = defaultLimit) {
        return Text::join(mapped(watchdogRecords(logs.path(), filter, limit), &WatchdogRecord::check), "");
    };
    EXPECT_EQ(found({}), "abc");
    EXPECT_EQ(found({}, 2), "bc");
    EXPECT_EQ(found({.profileID = uuid(1)}), "ab");
    EXPECT_EQ(found({.failuresOnly = true}), "ac");
    // The clearing moment is inclusive: the record stamped exactly noon stays, the one a second
    // earlier goes.
    EXPECT_EQ(found({.clearedAt = noon}), "bc");
}

TEST_F(LogReadingTest, ClearingHidesEarlierLinesWithTheirContinuations) {
    // Lines without a timestamp share the fate of the stamped line above them, so "more old"
    // disappears with "old". "cut" has no stamped line before it and is hidden once a clearing
    // time is given.
    writeFile(LogFiles::connection(uuid(1), logs.path()),
              Text::join({"cut", ConnectionLogLine::format("old", noon - 1), "more old",
                          ConnectionLogLine::format("new", noon), "more new"},
                         "\n"));
    auto since = [&](std::optional<Date> clearedAt) {
        return mapped(connectionLines(uuid(1), logs.path(), clearedAt), &ConnectionLogLine::text);
    };
    EXPECT_EQ(since(std::nullopt).size(), 5U);
    EXPECT_THAT(since(noon), ElementsAre("new", "more new"));
    EXPECT_THAT(since(noon + 1), IsEmpty());
}

TEST(LogLineStyle, KnowsBothLanguages) {
    using enum LogLineStyle;
    // The brand counts only at the start of a line and there outranks the word "error". An error
    // word in turn outranks a warning word.
    const std::pair<const char*, LogLineStyle> cases[] = {
        {"Nimbrel: error", brand},  {"Vodevov: готово", brand},  {"ERROR: x", error},      {"warning: ОШИБКА", error},
        {"got AUTH_FAILED", error}, {"Предупреждение", warning}, {"by Nimbrel: x", plain},
    };
    for (auto [text, style] : cases) EXPECT_EQ(classifyLogLine(text), style) << text;
}

} // namespace
} // namespace nimbrel::test
