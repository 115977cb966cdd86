/*
 * Exercises a file store on a real temporary directory, from replacing a file to sweeping up
 * leftovers. The tests share a fixture with the directory, the store, a target path and the name
 * the store gives its temporary file while writing that path. A write goes through that temporary
 * file and a rename, so the tests compare directory listings and error texts to see which step
 * failed and what stayed behind. Flush failures come from a flag that the replaced fsync reads.
 */
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <filesystem>
#include "Base/FileDescriptor.h"
#include "Base/ScopeExit.h"
#include "Platform/LocalFileStore.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

// Shared by the whole test program: while it is set, flushes by later tests fail too.
bool flushesFail = false;

/// Stands in for the C library's: no file system that a test can make fails its flush.
extern "C" int fsync(int descriptor) {
    // Goes to the kernel by number, because calling fsync here would only come back to this
    // definition.
    if (!flushesFail) return static_cast<int>(::syscall(SYS_fsync, descriptor));
    errno = EIO;
    return -1;
}

int modeOf(const std::string& path) {
    return static_cast<int>(std::filesystem::status(path).permissions());
}

auto failsWith(const std::string& operationAndPath, int code) {
    return testing::ThrowsMessage<FileStoreError>(operationAndPath + ": " + errorText(code));
}

class FileStore : public testing::Test {
protected:
    TemporaryDirectory root;
    LocalFileStore files;
    const std::string path = root / "state.json";
    // Contains the ID of this process, which is how the sweep tells its own unfinished writes from
    // those of others.
    const std::string temporaryName = ".state.json." + std::to_string(::getpid()) + ".tmp";
};

TEST_F(FileStore, ReplacesAFileWithItsExactModeAndLeavesNothingElse) {
    // This mask would cut 0644 down to 0600 if the mode were only handed to open, so the store has
    // to set the mode itself.
    const ScopeExit restore([previous = ::umask(0177)] { ::umask(previous); });
    files.write(path, "первый", 0600);
    files.write(path, "второй", 0644);
    EXPECT_EQ(files.read(path), "второй");
    EXPECT_EQ(modeOf(path), 0644);
    EXPECT_THAT(files.list(root.path()), ElementsAre("state.json"));
}

TEST_F(FileStore, NeverWritesThroughALink) {
    writeFile(root / "victim", "untouched");
    // Occupies the temporary name, so opening it without care would write into the victim. The
    // link at the target must be replaced, not followed.
    std::filesystem::create_symlink(root / "victim", root / temporaryName);
    std::filesystem::create_symlink(root / "victim", path);
    files.write(path, "new", 0600);
    EXPECT_EQ(readFile(root / "victim"), "untouched");
    EXPECT_EQ(files.read(path), "new");
}

TEST_F(FileStore, AFailedWriteNamesItsStepAndKeepsTheOldFile) {
    EXPECT_THAT([&] { files.write(root / "no/state.json", "new", 0600); },
                failsWith("open " + root / "no/" + temporaryName, ENOENT));

    files.ensureDirectory(root / "folder", 0700);
    // The rename comes after the temporary file is written, so this failure also has something to
    // clean up; the listing below checks that it is gone.
    EXPECT_THAT([&] { files.write(root / "folder", "new", 0600); }, failsWith("rename " + root / "folder", EISDIR));

    files.write(path, "old", 0600);
    flushesFail = true;
    EXPECT_THAT([&] { files.write(path, "new", 0600); }, failsWith("write " + path, EIO));
    flushesFail = false;
    EXPECT_EQ(files.read(path), "old");
    EXPECT_THAT(files.list(root.path()), ElementsAre("folder", "state.json"));
}

TEST_F(FileStore, OnlyTheUnfinishedWritesOfOtherProcessesAreSweptAway) {
    // Each name lacks one condition for removal: text before the number, a number, a foreign
    // process ID, the leading dot. They are in sorted order, since the listing is compared with
    // them exactly.
    const std::vector<std::string> kept{".4242.tmp", ".notes.old.tmp", temporaryName, "secrets.4242.tmp"};
    for (const auto& name : kept) writeFile(root / name, "");
    for (auto name : {".secrets.4194305.tmp", ".state.json.4194305.tmp"}) writeFile(root / name, "");
    removeUnfinishedWrites(files, root.path());
    EXPECT_EQ(files.list(root.path()), kept);
}

TEST_F(FileStore, WritesNamesUpToTheLongestThatTheFileSystemTakes) {
    // Long names that share their start, and one with a character where a cut could fall.
    const std::string stem = std::string(240, 'a') + ".";
    // The first and last names fill 255 bytes (120 + 2 + 133, as я takes two), so the temporary
    // name cannot simply add to them.
    for (const std::string& name :
         {std::string(255, 'b'), stem + "one", stem + "two", std::string(120, 'c') + "я" + std::string(133, 'd')}) {
        SCOPED_TRACE(name.size());
        files.write(root / name, name, 0600);
        EXPECT_EQ(files.read(root / name), name);
    }
    EXPECT_EQ(files.list(root.path()).size(), 4U);
}

TEST_F(FileStore, WhatCannotBeReadStillExists) {
    // The byte FF is not valid UTF-8, so there is no text to return, whereas an empty file is
    // valid and reads as "".
    writeFile(root / "binary", "\xFF");
    writeFile(root / ".empty", "");
    EXPECT_EQ(files.read(root / "binary"), std::nullopt);
    EXPECT_TRUE(files.exists(root / "binary"));
    EXPECT_EQ(files.read(root / ".empty"), "");
    EXPECT_EQ(files.read(root.path()), std::nullopt);
    EXPECT_THAT(files.list(root.path()), ElementsAre(".empty", "binary"));

    files.remove(root / "binary");
    EXPECT_FALSE(files.exists(root / "binary"));
    EXPECT_THAT(files.list(root / "missing"), ElementsAre());
}

TEST_F(FileStore, CreatesDirectoriesAndLeavesExistingOnesAlone) {
    files.ensureDirectory(root / "a/b", 0770);
    files.ensureDirectory(root / "a/b", 0700);
    // The second call must not narrow the mode to 0700.
    EXPECT_EQ(modeOf(root / "a/b"), 0770);

    writeFile(path, "");
    EXPECT_THAT([&] { files.ensureDirectory(path, 0700); }, failsWith("mkdir " + path, EEXIST));
}

} // namespace
} // namespace nimbrel::test
