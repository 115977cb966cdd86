// Runs as root only: it takes the rights of users that the machine need not have.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "Base/FileDescriptor.h"
#include "Helper/ActingAs.h"
#include "Helper/HelperUpdater.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

// The kernel compares ids as plain numbers, so no account or group with these ids has to exist.
constexpr uid_t stranger = 40001;
constexpr gid_t strangers = 40001;
constexpr gid_t readers = 40002;

class OthersRights : public testing::Test {
protected:
    // Skipping here also keeps the test's body from running. The directory is then opened to
    // others, because rights on a file are of no use to a user who may not pass through the
    // directories above it.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        ::chmod(directory.path().c_str(), 0755);
    }

    /// Root's, with this mode and group.
    std::string file(const std::string& name, mode_t mode, gid_t group = 0) {
        std::string path = directory / name;
        writeFile(path, "contents");
        EXPECT_EQ(::chown(path.c_str(), 0, group), 0);
        // Set by chmod and not at creation, so that the umask cannot take bits away from the mode
        // a test asks for.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // Only the opening is tried, since that is where the kernel compares the thread's ids with the
    // file's mode.
    static bool canOpen(const std::string& path) {
        return static_cast<bool>(FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    }

    TemporaryDirectory directory;
};

// Two promises hold the other thread inside its borrowed rights while this one looks at its own.
// The order is fixed: take the rights and open, tell, wait, give the rights back.
TEST_F(OthersRights, OpenWithTheRightsOfAnotherUserOnOneThreadOnly) {
    struct Case {
        mode_t mode;
        gid_t group;
        std::vector<gid_t> groups;
        bool readable;
    };
    // The stranger is never the owner, so the last two digits decide: 0604 lets it in by the 4 for
    // others, and 0640 only if readers is among its groups, wherever it stands in the list.
    const std::vector<Case> cases = {
        {0600, 0, {}, false},
        {0604, 0, {}, true},
        {0640, readers, {}, false},
        {0640, readers, {readers}, true},
        {0640, readers, {1, readers, 2}, true},
        {0460, readers, {readers}, true},
    };
    // With a size of 0 getgroups writes nothing and only returns how many groups there are.
    const int rootsGroups = ::getgroups(0, nullptr);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& each = cases[index];
        std::string path = file(std::to_string(index), each.mode, each.group);
        std::promise<void> taken;
        std::promise<void> looked;
        // The policy must be async: a deferred call would start only in get(), and the wait for
        // taken below would never end.
        auto reading = std::async(std::launch::async, [&] {
            ActingAs asStranger(FileIdentity{stranger, strangers, each.groups});
            bool readable = canOpen(path);
            taken.set_value();
            // asStranger lives until the lambda returns, so this wait keeps the rights taken
            // during the checks on the main thread.
            looked.get_future().wait();
            return readable;
        });
        taken.get_future().wait();
        // Meanwhile the rest of the process is still root, with root's groups.
        EXPECT_TRUE(canOpen(file("root's", 0600))) << index;
        EXPECT_EQ(::getgroups(0, nullptr), rootsGroups) << index;
        looked.set_value();
        EXPECT_EQ(reading.get(), each.readable) << index;
    }
}

TEST_F(OthersRights, GiveTheThreadBackItsOwnRights) {
    std::string path = file("root's", 0600);
    {
        // The file's group is 0 and its mode gives groups nothing, so being one of the readers
        // does not help.
        ActingAs asStranger(FileIdentity{stranger, strangers, {readers}});
        EXPECT_FALSE(canOpen(path));
    }
    EXPECT_TRUE(canOpen(path));
    // Without an identity the thread keeps the rights it has, here root's.
    ActingAs root(std::nullopt);
    EXPECT_TRUE(canOpen(path));
}

TEST_F(OthersRights, CopyOnlyTheBundlesThatTheClientCanReadAndTellNothingOfTheRest) {
    EnginePaths paths{.supportDirectory = directory / "support"};
    ASSERT_EQ(::mkdir(paths.supportDirectory.c_str(), 0700), 0);
    // A key that no bundle here is signed with: a bundle that was copied is refused as unsigned.
    HelperUpdater updater{paths, "signed-by " + std::string(43, 'A') + "="};
    // directoryMode goes on Contents, not on the bundle itself. In closed.app the plist is
    // readable by its own mode, 0644, but 0700 on Contents stops the stranger on the way to it; in
    // unreadable.app it is the other way round.
    auto bundle = [&](const std::string& name, mode_t directoryMode, mode_t fileMode) {
        std::string path = directory / name;
        file(name + "/Contents/Info.plist", fileMode);
        ::chmod((path + "/Contents").c_str(), directoryMode);
        return path;
    };
    std::string readable = bundle("readable.app", 0755, 0644);
    std::string closed = bundle("closed.app", 0700, 0644);
    std::string unreadable = bundle("unreadable.app", 0755, 0600);
    const FileIdentity client{stranger, strangers, {}};

    const std::string copied = "Новый пакет не подписан";
    EXPECT_EQ(updater.install(readable, client), copied);
    // The same bundle is refused to the stranger below, so the difference lies in the identity and
    // not in the files.
    EXPECT_EQ(updater.install(closed, std::nullopt), copied) << "root's own";
    // A closed, an unreadable and a missing bundle must give the same words. Otherwise a client
    // could learn from the answer which names exist in directories it may not enter, as with the
    // last path.
    for (const std::string& path : {closed, unreadable, directory / "missing.app", closed + "/Contents/missing.app"}) {
        EXPECT_EQ(updater.install(path, client),
                  "Не удалось скопировать " + path + ": его нет или вам его не прочитать");
    }
    ::chmod(directory.path().c_str(), 0700);
    // Nothing in the bundle has changed since it was copied for this client; only the directory
    // above it is now shut.
    EXPECT_EQ(updater.install(readable, client),
              "Не удалось скопировать " + readable + ": его нет или вам его не прочитать")
        << "closed above";
}

} // namespace
} // namespace nimbrel::test
