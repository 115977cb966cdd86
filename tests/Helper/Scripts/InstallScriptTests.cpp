// Runs the macOS scripts with /bin/sh, over the stand-ins of macos/.

#include <gmock/gmock.h>

#include <filesystem>

#include "Base/Crypto.h"
#include "IPC/HelperInstallation.h"
#include "Platform/UnixLineConnection.h"
#include "support/Lab/Lab.h"
#include "support/TemporaryDirectory.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using namespace HelperInstallation;
using testing::EndsWith;
using testing::HasSubstr;

// Holds what a shell or AppleScript could stumble over: both quotes, substitutions, a backslash, a
// glob, a comment sign and separators. Wherever it is run and not quoted, a file named pwned
// appears, which traces() looks for.
const std::string hostile = R"sh( it's "a" $(touch pwned) `touch pwned` \ * & <b>; touch pwned)sh";

class InstallScripts : public testing::Test {
protected:
    InstallScripts() {
        // The option removes an existing target first, so a link in /usr/bin is replaced and not
        // written through.
        shell("cp --remove-destination " NIMBREL_SOURCE_DIR
              "/tests/Helper/Scripts/macos/* /usr/bin\n"
              "groupadd -f wheel; groupadd -f admin; mkdir -p /var/tmp/lab /etc/launchd\n"
              // What starts the Linux helper that stands in for the macOS one, and runs its --cleanup.
              "install -D \"$NIMBREL_BUILD/src/Helper/Launcher/nimbrel-launcher\" "
              "/usr/libexec/nimbrel/nimbrel-launcher");
        // The commands in hostile name pwned without a path, so it would land here.
        std::filesystem::current_path("/var/tmp/lab");
        paths.binDirectory = paths.supportDirectory + "/bin";
        offer("/var/tmp/lab/source", "first");
    }

    /// Programs that fail when they are run.
    void offer(const std::string& directory, const std::string& version) {
        package.sourceDirectory = directory;
        package.binaries.clear();
        for (std::string name : HelperConstants::installedBinaries) {
            // Version and name stand in a comment of the program, so each one has its own digest
            // and a test can tell from the text which version was installed.
            std::string program = "#!/bin/sh\nexit 3 # " + version + " " + name + "\n";
            writeFile(directory + "/" + name, program);
            package.binaries.push_back({name, Crypto::sha256Hex(program)});
        }
    }

    // The programs and their digests come from offer, but the source directory then becomes a path
    // that is not there, so they can only be taken from the bundle.
    void offerBundle(const std::string& app, const std::string& version) {
        offer(app + "/Contents/Resources/bin", version);
        // Written last, so a program changed afterwards no longer matches its sum.
        shell("cd " + shellQuoted(app) + "; sha256sum Contents/Resources/bin/* >Contents/Manifest");
        writeFile("/run/lab/requirement", package.clientRequirement);
        package.appBundle = app;
        package.sourceDirectory = "/not/used";
    }

    /// The command inside the AppleScript, run as osascript would. Gives the output, and the status in a last line.
    static std::string run(const std::string& script) {
        std::string source = appleScript(script, "");
        // Takes what stands between the first quote and the one before the prompt, then turns
        // escaped quotes back into plain ones.
        std::string command = source.substr(0, source.find("\" with prompt")).substr(source.find('"') + 1);
        // With set +e the echo still runs after a failure, which thus comes back as text, such as
        // status 1 in the last line.
        return shell("set +e\n" + Text::replacing(command, "\\\"", "\"") + " 2>&1\necho status $?");
    }

    // The script is built at each call from the fields as they are then, so a test changes
    // package, paths or plist and calls again.
    std::string install() { return run(installScript(package, paths, plist)); }
    std::string uninstall() { return run(uninstallScript(paths, plist)); }

    /// All that the lab's overlays hold of a name that could be ours.
    static std::string traces() {
        // Character devices are left out because an overlay marks a deleted file with one. Owners,
        // modes and checksums are listed and sorted, so two results are equal only if nothing was
        // changed in between. The lab's own directory is passed over, except for a file named
        // pwned.
        return shell(
            "cd /run/overlay; find /run -maxdepth 1 -iname '*nimbrel*'\n"
            "find etc/upper var/upper \\( -ipath '*nimbrel*' ! -path '*/tmp/lab/*' -o -name pwned \\) ! -type c "
            "-printf '%p %u:%g %m\\n' -type f -exec cksum {} + | sort");
    }

    EnginePaths paths = EnginePaths::onLinux();
    std::string plist = "/etc/launchd/com.nimbrel.helper.plist";
    Package package{.clientRequirement = "any-program", .build = 43, .installer = 501};
};

TEST_F(InstallScripts, InstallAHelperThatAnswersAndThenLeaveNothing) {
    std::string helper = package.sourceDirectory + "/nimbrel-helper";
    // Puts the built helper in the place of a program that only fails. The digest taken by offer
    // is then out of date, so the next line replaces it with the 64 hex digits that sha256sum
    // prints first. This needs the helper to be the first of the binaries.
    shell("cp \"$NIMBREL_BUILD/src/Helper/nimbrel-helper\" " + helper);
    package.binaries[0].sha256 = shell("sha256sum " + helper).substr(0, 64);
    // The mark is on the second line here and on the first in ours.example below. Only the latter
    // file may go, so a mark further down does not make a file ours.
    writeFile("/etc/resolver/foreign.example", "nameserver 10.0.0.1\n# Managed by Nimbrel\n");
    ASSERT_EQ(install(), "status 0");
    EXPECT_EQ(shell("cd /var/lib/nimbrel; cat client-requirement installed-build installer-uid"),
              "any-program\n43\n501");
    // Sorting folds equal modes into one line, so a single other mode would show.
    EXPECT_EQ(shell("sort -u /run/lab/unchecked-modes"), "600");

    // The script may return before the helper listens, so the socket is waited for.
    ASSERT_TRUE(eventually([] { return std::filesystem::exists(HelperConstants::socketPath); }));
    auto connection = UnixLineConnection::connect(HelperConstants::socketPath).value();
    connection->write("{\"id\":1,\"request\":{\"disableAll\":{}}}\n");
    EXPECT_EQ(connection->readLine(20), R"({"id":1,"response":{"ok":{}},"v":1})");

    // An empty ledger owes nothing, so it is removed with the rest, unlike the one in the next
    // test.
    writeFile(paths.ledgerFile(), "{}");
    writeFile("/etc/resolver/ours.example", "# Managed by Nimbrel\n");
    EXPECT_EQ(uninstall(), "status 0");
    EXPECT_EQ(traces(), "");
    EXPECT_EQ(shell("ls /etc/resolver"), "foreign.example");
}

TEST_F(InstallScripts, KeepTheLedgerWhenTheNetworkWasNotRestored) {
    ASSERT_EQ(install(), "status 0");
    writeFile(paths.ledgerFile(), "owed");
    // The script still ends with 0 and tells of the trouble by a line of its own, so callers have
    // to read the output too.
    EXPECT_EQ(uninstall(), "nimbrel-network-not-restored\nstatus 0");
    EXPECT_EQ(shell("ls -A /var/lib/nimbrel"), "ledger.json");
}

TEST_F(InstallScripts, NeverRunWhatStandsInAPathOrARequirement) {
    paths.supportDirectory = "/var/lib/nimbrel" + hostile + "\ntouch pwned\n";
    // The constructor derived this from the old support directory, so it has to be built again.
    paths.binDirectory = paths.supportDirectory + "/bin";
    paths.logDirectory += hostile;
    paths.runDirectory += hostile;
    paths.resolverDirectory += hostile;
    plist += hostile;
    package.clientRequirement = "identifier" + hostile + "\ntouch pwned";

    offer("/var/tmp/lab/" + hostile + "\ntouch pwned", "plain");
    EXPECT_EQ(install(), "status 0");
    // The second install goes over the first, by the other way of bringing the programs.
    offerBundle("/var/tmp/lab/" + hostile + ".app", "bundled");
    EXPECT_EQ(install(), "status 0");
    EXPECT_THAT(readFile(paths.binDirectory + "/wg"), HasSubstr("bundled wg"));
    // Line breaks and all, the requirement must arrive unchanged, with just one line end added.
    EXPECT_EQ(readFile(paths.clientRequirementFile()), package.clientRequirement + "\n");

    writeFile(paths.ledgerFile(), "owed");
    EXPECT_EQ(uninstall(), "nimbrel-network-not-restored\nstatus 0");
    // The second run finds little more than the ledger and must neither fail nor forget what is
    // owed.
    EXPECT_EQ(uninstall(), "nimbrel-network-not-restored\nstatus 0");
    std::filesystem::remove(paths.ledgerFile());
    EXPECT_EQ(uninstall(), "status 0");
    EXPECT_EQ(traces(), "");
    // The message is put between double quotes. Backticks, double quotes and the backslash come
    // out as single quotes, and the substitution is printed as it stands; a backslash left at the
    // end would have escaped the closing quote.
    EXPECT_EQ(shell("echo \"" + shellMessage("$(touch pwned) `touch pwned` \"\ntouch pwned\\") + "\"; test ! -e pwned"),
              "$(touch pwned) 'touch pwned' '\ntouch pwned'");
}

TEST_F(InstallScripts, LeaveAnInstallationAloneWhenAnythingFailsBeforeTheMoves) {
    ASSERT_EQ(install(), "status 0");
    // Taken once, after the good install. Each failure below must leave exactly this, checksums
    // included, so the failures cannot build on each other.
    std::string installed = traces();
    auto expectFailure = [&](const std::string& text) {
        std::string output = inEnglish([&] { return install(); });
        EXPECT_THAT(output, HasSubstr(text));
        EXPECT_THAT(output, testing::Not(EndsWith("status 0")));
        EXPECT_EQ(traces(), installed) << text;
    };

    offer("/var/tmp/lab/second", "second");
    shell("rm second/wg");
    expectFailure("The app has no file wg.");
    // The list still has the digest of the program that was removed, and the name now leads to a
    // different file.
    shell("ln -s /etc/passwd second/wg");
    expectFailure("The file wg changed after it was checked.");

    offerBundle("/var/tmp/lab/Third.app", "third");
    // One more line end is enough: the manifest was written before it.
    shell("echo >>Third.app/Contents/Resources/bin/wg");
    expectFailure("signature failed the check");
    shell("rm -r Third.app");
    expectFailure("Could not copy the app.");

    // A command that has no `fail` of its own.
    offerBundle("/var/tmp/lab/Fourth.app", "fourth");
    // Here the text comes from the failing command itself, so only the path is looked for. The
    // plist stays wrong from now on, so this case has to be the last.
    plist = "/no/such/directory/plist";
    expectFailure("/no/such/directory");
}

TEST_F(InstallScripts, SayWhenLaunchdWillNotStartTheHelper) {
    // With sleep linked to true, any waiting that the script does with it ends at once.
    shell("touch /run/lab/launchd-refuses; ln -sf true /usr/bin/sleep");
    EXPECT_THAT(install(), testing::AllOf(HasSubstr("launchd не запустил помощника"), EndsWith("status 1")));
}

} // namespace
} // namespace nimbrel::test
