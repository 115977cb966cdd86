/*
 * Checks that removing a tree as root deletes what root owns, treats links as entries and not as
 * ways to other places, and leaves a directory that belongs to another user.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Helper/FileAccess.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

TEST(RootTree, RemovesWhatRootOwnsAndNeitherFollowsALinkNorTouchesAnotherUsersTree) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a directory to another user";
    constexpr uid_t other = 65534;
    TemporaryDirectory directory;
    std::string precious = directory / "precious", tree = directory / "update";
    writeFile(precious, "root's own");
    fs::create_directories(tree + "/inner/deeper");
    writeFile(tree + "/inner/deeper/file", "x");
    fs::create_symlink(precious, tree + "/link");
    // This link leads back to the directory that holds the tree, so following it would delete
    // precious as well.
    fs::create_directory_symlink(directory.path(), tree + "/up");
    fs::create_directory(tree + "/planted");
    writeFile(tree + "/planted/theirs", "x");
    ASSERT_EQ(::chown((tree + "/planted").c_str(), other, other), 0);

    EXPECT_FALSE(RootTree::remove(tree)) << "another user's directory stays";
    // The other entries are gone although the call returned false: one directory that has to stay
    // does not keep the rest.
    EXPECT_EQ(fs::directory_iterator(tree)->path().filename(), "planted");
    EXPECT_TRUE(fs::exists(tree + "/planted/theirs"));
    EXPECT_TRUE(fs::exists(precious));

    // Once the directory is root's again the same call finishes the work, so a removal can be
    // repeated after a partial one.
    ASSERT_EQ(::chown((tree + "/planted").c_str(), 0, 0), 0);
    EXPECT_TRUE(RootTree::remove(tree));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(RootTree::remove(tree)) << "nothing there is nothing left";
    EXPECT_TRUE(fs::exists(precious));
}

} // namespace
} // namespace nimbrel::test
