/*
 * Drives the log classes against real files in a temporary directory and compares the bytes they
 * leave behind. The fixture hands LogCenter a manual clock and a zone of constant offset, so
 * expected stamps can be literals. RotatingLogFile is exercised alone for rotation and opening;
 * LogCenter is then exercised for concurrent writing, redaction and clearing, while the parsers
 * are fed the same line formats that it writes.
 */
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <filesystem>
#include <thread>
#include "Base/Collections.h"
#include "Logging/LogCenter.h"
#include "support/ManualQueue.h"
#include "support/TemporaryDirectory.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

/// From the oldest generation to the current file; "-" for one that is missing.
std::vector<std::string> generations(const std::string& path) {
    return mapped(LogFiles::chain(path),
                  [](const std::string& file) { return std::filesystem::exists(file) ? readFile(file) : "-"; });
}

class Logs : public testing::Test {
protected:
    // The moment ManualClock starts at, as written in zone: 12:00:00 UTC plus three hours. The
    // expectations use this text and clock.now() interchangeably, so the two must change together.
    const std::string stamp = "2026-01-15 15:00:00";
    const TimeZone zone = TimeZone::fixed(3 * 3600);
    ManualClock clock;
    TemporaryDirectory root;
    const std::string path = root / "watchdog.log";
    // Declared last because its initialiser uses root, clock and zone, and members are built in
    // order of declaration.
    LogCenter logs{root.path(), clock, zone};
};

TEST_F(Logs, AFileMayReachItsLimitAndRotatesBeforePassingIt) {
    writeFile(path, "old\n");
    RotatingLogFile file(path, 6);
    // The newline counts towards the limit of 6: "old\n" and "a\n" make exactly 6 and share a
    // file. "far too long\n" would pass the limit, so rotation comes first and the line is then
    // written whole, though it is over the limit by itself. It already ends in a newline and gets
    // no second one.
    for (auto line : {"a", "far too long\n", "b"}) file.append(line);
    EXPECT_THAT(generations(path), ElementsAre("-", "-", "old\na\n", "far too long\n", "b\n"));

    // With its newline each line takes 6 bytes and needs a file of its own; the third rotation
    // pushes "old\na\n" off the end of the chain.
    for (auto line : {"ccccc", "ddddd", "eeeee"}) file.append(line);
    EXPECT_THAT(generations(path), ElementsAre("far too long\n", "b\n", "ccccc\n", "ddddd\n", "eeeee\n"));

    // With 0 older generations, the full file's content is dropped instead of moving down the
    // chain.
    RotatingLogFile alone(root / "alone", 2, 0);
    for (auto line : {"a", "b"}) alone.append(line);
    EXPECT_THAT(generations(root / "alone"), ElementsAre("-", "-", "-", "-", "b\n"));
}

TEST_F(Logs, AFileThatCannotBeOpenedIsTriedAgainAndIsReadableByAll) {
    const std::string late = root / "late/a.log";
    RotatingLogFile file(late);
    // The directory does not exist yet, so this line is lost without an exception, and the next
    // append has to try the opening again.
    file.append("dropped");
    std::filesystem::create_directory(root / "late");
    // The capture sets the strict mask at once and keeps the previous one for the destructor; the
    // mask belongs to the whole process and would otherwise leak into later tests. Under 077 a
    // newly created file gets no group or other bits, so 0644 shows that the mode does not depend
    // on the mask.
    const ScopeExit restore([previous = ::umask(077)] { ::umask(previous); });
    file.append("kept");
    EXPECT_EQ(readFile(late), "kept\n");
    EXPECT_EQ(static_cast<int>(std::filesystem::status(late).permissions()), 0644);
}

TEST_F(Logs, LinesFromManyThreadsStayWhole) {
    {
        // jthread joins in its destructor, so all writing has ended by the closing brace of this
        // block, before the file is read.
        std::vector<std::jthread> writers;
        for (int count = 0; count < 4; ++count) {
            writers.emplace_back([&] {
                // Each thread replaces the redactions while others may be writing. A torn, lost or
                // unmasked line would break the comparison with 400 equal lines.
                logs.setRedactions({"secret"});
                for (int line = 0; line < 100; ++line) logs.connection(uuid(1), "a secret");
            });
        }
    }
    const auto lines = Text::splitNonEmpty(readFile(LogFiles::connection(uuid(1), root.path())), '\n');
    EXPECT_EQ(lines, std::vector<std::string>(400, stamp + "  a [скрыто]"));
}

TEST_F(Logs, SecretsAreMaskedLongestFirstInAnyUnicodeForm) {
    logs.setRedactions({"ёжи", "pass", "password", "мо\u0438\u0306 ключ", "café"});
    // If "pass" were tried first, "password" would become "[скрыто]word". Matching respects case,
    // so "Pass" stays.
    EXPECT_EQ(logs.redact("password pass Pass ёжи"), "[скрыто] [скрыто] Pass ёжи");
    EXPECT_EQ(inEnglish([&] { return logs.redact("мой ключ, cafe\u0301, café"); }), "[hidden], [hidden], [hidden]");
    EXPECT_EQ(logs.redact("pass\u0301 e\u0301"), "[скрыто]\u0301 e\u0301");
}

TEST_F(Logs, AWatchdogRecordIsOneLineThatReadsBack) {
    logs.setRedactions({"Офис", "a\tkey"});
    // The message holds the secret together with its tab, so masking has to precede the turning of
    // tabs and newlines into spaces. "Офис" survives as the name in the fourth column but is
    // masked in the last one.
    logs.watchdog({clock.now(), false, uuid(0xAB), "Офис", "DNS", "bad a\tkey\there\nnow", "Офис"});
    const std::string line =
        stamp + "\tСБОЙ\t00000000-0000-0000-0000-0000000000AB\tОфис\tDNS\tbad [скрыто] here now\t[скрыто]";
    EXPECT_EQ(readFile(path), line + "\n");
    EXPECT_EQ(WatchdogRecord::parse(line + "\textra", zone).value().line(zone), line);

    const auto record = WatchdogRecord::parse(stamp + "\tOK\t-\t\tcheck\tfine\tnothing", zone).value();
    EXPECT_EQ(record, (WatchdogRecord{clock.now(), true, std::nullopt, "", "check", "fine", "nothing"}));
    EXPECT_TRUE(record.didNothing());
    // The id joins epoch seconds, "-" for the absent profile, the check and the message; 15:00:00
    // at +3 hours is 12:00:00 UTC, which is 1768478400.
    EXPECT_EQ(record.id(), "1768478400.0|-|check|fine");
    // Seven columns are the minimum: six are refused, while the eighth one above was ignored.
    EXPECT_FALSE(WatchdogRecord::parse(stamp + "\tOK\t-\t\tcheck\tfine"));
    EXPECT_FALSE(WatchdogRecord::parse("2026-01-15 15:00\tOK\t-\t\tcheck\tfine\tnothing"));
}

TEST_F(Logs, AConnectionLineWithoutAStampIsPlainText) {
    EXPECT_EQ(ConnectionLogLine::parse(stamp + "  я", zone), (ConnectionLogLine{clock.now(), "я"}));
    EXPECT_EQ(LogTime::parse("2026 01 15 15 00 00", zone), clock.now());
    // A stamp counts only with two spaces and some text after it, and only if it is a real date.
    // Otherwise the whole line, stamp included, is kept as text, so nothing is lost from the log.
    for (const std::string& line : {stamp + "  ", stamp + " яя", std::string("продолжение длинной строки"),
                                    std::string("2026-13-45 15:00:00  text"), std::string()}) {
        EXPECT_EQ(ConnectionLogLine::parse(line, zone), (ConnectionLogLine{std::nullopt, line}));
    }
}

TEST_F(Logs, ClearingDeletesOnlyTheOlderGenerationsOfOneLog) {
    const std::string connection = root / "connection-00000000-0000-0000-0000-0000000000AB.log";
    for (const std::string& log : {path, connection}) {
        for (const std::string& file : LogFiles::chain(log)) writeFile(file, "x");
    }
    logs.clear(uuid(0xAB));
    EXPECT_THAT(generations(connection), ElementsAre("-", "-", "-", "-", "x"));
    EXPECT_THAT(generations(path), testing::Each("x"));
    // No id means the watchdog log. In both calls the current file, last in the chain, stays.
    logs.clear(std::nullopt);
    EXPECT_THAT(generations(path), ElementsAre("-", "-", "-", "-", "x"));
}

} // namespace
} // namespace nimbrel::test
