/*
 * Checks that a log line goes out bare when standard error is the journal's own stream, and with
 * time and name otherwise. A pipe takes the place of standard error for one line, and
 * JOURNAL_STREAM names that pipe, another stream or none.
 */
#include <gmock/gmock.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "Base/FileDescriptor.h"
#include "Base/ScopeExit.h"
#include "Helper/HelperLog.h"
#include "Platform/ChildProcess.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel::test {
namespace {

// Device and inode with a colon between them are the form in which systemd writes JOURNAL_STREAM.
std::string streamName(int descriptor) {
    struct stat stream{};
    EXPECT_EQ(::fstat(descriptor, &stream), 0);
    return fmt::format("{}:{}", stream.st_dev, stream.st_ino);
}

/// What one line written with JOURNAL_STREAM set (or not) reaches standard error as.
std::string lineWritten(const std::function<std::optional<std::string>(int errors)>& journalStream) {
    Pipe errors;
    {
        const FileDescriptor kept(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        ::dup2(errors.writeEnd.get(), STDERR_FILENO);
        // Declared after kept, so it runs while the saved descriptor is still open.
        const ScopeExit restore([&] {
            ::dup2(kept.get(), STDERR_FILENO);
            ::unsetenv("JOURNAL_STREAM");
        });
        if (auto name = journalStream(errors.writeEnd.get())) ::setenv("JOURNAL_STREAM", name->c_str(), 1);
        HelperLog::write("готово");
    }
    // Reading goes on until the last write end is closed. Standard error was the other one, and
    // the block above has already given it back.
    errors.writeEnd.reset();
    return DescriptorIO::readAll(errors.readEnd.get()).value_or("unreadable");
}

TEST(HelperLog, LeavesTheTimeAndTheNameToTheJournal) {
    // The callback gets the pipe's write end, so here the variable names the very stream that is
    // written to.
    EXPECT_EQ(lineWritten(streamName), "готово\n");
    const auto stamped = testing::MatchesRegex("[0-9].*  nimbrel-helper: готово\n");
    EXPECT_THAT(lineWritten([](int) { return std::nullopt; }), stamped);
    // Inherited from a unit by a program whose standard error goes elsewhere.
    EXPECT_THAT(lineWritten([](int) { return streamName(STDIN_FILENO); }), stamped);
}

} // namespace
} // namespace nimbrel::test
