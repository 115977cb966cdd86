/*
 * Runs small shell scripts as children of the test process and as children of a forked launcher,
 * and judges from what they print which rights, descriptor limit and open descriptors they were
 * given. Output comes back through a pipe that is read to its end, so a result is there once the
 * write end is closed everywhere. Rights and limits are changed in the test process before the
 * launcher is forked from it, as a fork inherits them. The last tests kill or stop the launcher
 * and check what its client reports, and that the process is reaped.
 */
#include <gmock/gmock.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>

#include <csignal>
#include <future>

#include "Base/Text.h"
#include "Forwarder/DescriptorLimit.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/Launcher/KernelWithoutCloseRange.h"
#include "Platform/Linux/Launcher/ParentOf.h"
#include "Platform/Linux/PrivilegedLauncherClient.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr auto shell = "/bin/sh";
/// Of its starter's memory, which its parent's id names to a program of this process's, and the environment's
/// `STARTER` to one of the launcher's, which sees no process of the machine.
constexpr auto rightsAndStarter =
    "grep -E '^(Cap(Inh|Prm|Eff|Bnd|Amb)|NoNewPrivs)' /proc/self/status; "
    "(exec 3<>/proc/${STARTER:-$PPID}/mem) 2>/dev/null && echo 'memory: opened' || echo 'memory: refused'";

// A failed read gives the same empty text as a program that printed nothing.
std::string all(const FileDescriptor& output) {
    return DescriptorIO::readAll(output.get()).value_or("");
}

// The write end is moved into the spawn: a copy kept here would hold the pipe open, and the read
// would wait for an end that cannot come.
std::string runSpawned(const std::string& script) {
    Pipe output;
    auto child = ChildProcess::spawn(shell, {"-c", script}, {}, {.output = std::move(output.writeEnd)});
    return all(output.readEnd);
}

// What `start` throws passes through here; `startError` relies on that.
std::string runLaunched(PrivilegedLauncherClient& launcher, const std::string& script,
                        const ChildEnvironment::Variables& environment = {}) {
    Pipe output;
    auto child = launcher.start({shell, {"-c", script}}, environment, {.output = std::move(output.writeEnd)});
    return all(output.readEnd);
}

/// The launcher's id, as its parent sees it.
pid_t launcherID(PrivilegedLauncherClient& launcher) {
    // The sleeper is there only to have a living child whose parent can be looked up, so the
    // look-up comes before the SIGKILL. With `exec` the signal meets the sleep itself and not a
    // shell around it.
    Pipe output;
    auto child = launcher.start({shell, {"-c", "exec sleep 30"}}, {}, {.output = std::move(output.writeEnd)});
    const pid_t parent = parentOf(child->id());
    child->signal(SIGKILL);
    return parent;
}

// Sixteen digits with leading zeros, as the kernel writes the sets in /proc/PID/status: bit 12
// alone gives 0000000000001000.
std::string hex(Capabilities set) {
    return fmt::format("{:016x}", set);
}

// Root alone is not enough: in a container it may lack CAP_SETPCAP, without which the kernel
// refuses to drop rights from the bounding set.
bool canNarrowRights() {
    return ::geteuid() == 0 && (ProcessRights::permitted() & capabilityBit(CAP_SETPCAP)) != 0;
}

TEST(ProgramRights, EachProgramHoldsOnlyItsOwnAndNoneCanReadTheLauncher) {
    if (!canNarrowRights()) GTEST_SKIP() << "takes root with CAP_SETPCAP";
    // As the helper does, before its first thread.
    ProcessRights::limitPrograms(ProcessRights::forPrograms());
    PrivilegedLauncherClient launcher(
        PrivilegedLauncher::fork({.programs = {shell}, .scratchDirectory = "/nonexistent"}));
    const std::string programs = hex(ProcessRights::forPrograms());
    const pid_t launcherPid = launcherID(launcher);
    ASSERT_GT(launcherPid, 0);
    // The list is built whole before the loop begins, so both programs have run by the first
    // expectation.
    for (const std::string& said :
         {runSpawned(rightsAndStarter),
          runLaunched(launcher, rightsAndStarter, {{"STARTER", std::to_string(launcherPid)}})}) {
        auto lines = Text::splitNonEmpty(said, '\n');
        EXPECT_THAT(lines,
                    ElementsAre("CapInh:\t" + programs, "CapPrm:\t" + programs, "CapEff:\t" + programs,
                                "CapBnd:\t" + programs, "CapAmb:\t" + programs, "NoNewPrivs:\t1", "memory: refused"));
    }

    // The launcher holds its own, and the right to trace, which this test's process has, opens its memory: the
    // programs were refused for want of it.
    const std::string status = "/proc/" + std::to_string(launcherPid) + "/";
    const FileDescriptor statusFile(::open((status + "status").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string own = DescriptorIO::readAll(statusFile.get()).value_or("");
    // The newlines around the text make it match a whole line of the status file.
    for (const char* set : {"CapPrm", "CapEff", "CapBnd"}) {
        EXPECT_THAT(own, HasSubstr(fmt::format("\n{}:\t{}\n", set, hex(PrivilegedLauncher::launchersRights()))));
    }
    // Opened for reading and writing, as the script's `3<>` does, so that the same request is
    // refused there and granted here.
    EXPECT_TRUE(FileDescriptor(::open((status + "mem").c_str(), O_RDWR | O_CLOEXEC)));
}

TEST(ProgramRights, ProgramsKeepTheDescriptorLimitThatTheProcessWasGiven) {
    rlimit given{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &given), 0);
    // Room to raise it, as a service manager's default of 1,024 under a higher hard limit gives.
    if (given.rlim_cur >= given.rlim_max) {
        // With both limits at 4,096, the soft one becomes 1,024, and the raise below has somewhere
        // to go.
        given.rlim_cur = given.rlim_max / 4;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &given), 0);
    }
    // Held to the hard limit, above which a soft limit cannot be set: 1,024 under 524,288 asks for
    // 4,096.
    raiseDescriptorLimit(static_cast<long>(std::min<rlim_t>(given.rlim_max, given.rlim_cur * 4)));
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_GT(raised.rlim_cur, given.rlim_cur);

    PrivilegedLauncherClient launcher(
        PrivilegedLauncher::fork({.programs = {shell}, .scratchDirectory = "/nonexistent"}));
    const std::string expected = std::to_string(given.rlim_cur) + "\n";
    EXPECT_EQ(runSpawned("ulimit -n"), expected);
    EXPECT_EQ(runLaunched(launcher, "ulimit -n"), expected);
}

class Descriptors : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Kernels, Descriptors, testing::Bool(),
                         [](const auto& kernel) { return kernel.param ? "WithoutCloseRange" : "WithCloseRange"; });

TEST_P(Descriptors, TheHelpersOwnProgramsGetOnlyTheirStreams) {
    const KernelWithoutCloseRange olderKernel(GetParam());
    // `dup` leaves close-on-exec off, so this one would reach the program unless the spawn closes
    // it.
    const FileDescriptor stray(::dup(STDIN_FILENO));
    ASSERT_TRUE(stray);
    // 3 is the folder that `ls` itself has open while it reads; a descriptor passed on would add a
    // line.
    EXPECT_EQ(runSpawned("ls /proc/self/fd"), "0\n1\n2\n3\n");
}

class LauncherEnd : public testing::Test {
protected:
    LauncherEnd() {
        // Set before a test can end the launcher. A promise takes one value only, so a second call
        // would throw.
        launcher.whenEnded([this](int status) { ended.set_value(status); });
    }

    // Qualified, as the plain name would find this method again.
    pid_t launcherID() { return nimbrel::test::launcherID(launcher); }

    // A zombie keeps its folder in /proc, so this is true only after the process was reaped.
    static bool isGone(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }

    // 0 when the program was started, else the code of the error thrown.
    int startError() {
        try {
            runLaunched(launcher, "exit 0");
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    }

    // Declared before the client, so destroyed after it: the client's callback writes here.
    std::promise<int> ended;
    PrivilegedLauncherClient launcher{
        PrivilegedLauncher::fork({.programs = {shell}, .scratchDirectory = "/nonexistent"})};
};

TEST_F(LauncherEnd, ADeadLauncherIsHeardAtOnceAndReaped) {
    const pid_t pid = launcherID();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    auto status = ended.get_future();
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // 128 and the signal's number: 9 gives 137.
    EXPECT_EQ(status.get(), 128 + SIGKILL);
    EXPECT_TRUE(isGone(pid));
    EXPECT_NE(startError(), 0);
}

TEST_F(LauncherEnd, AStalledLauncherFailsTheRequestInTimeAndIsEnded) {
    const pid_t pid = launcherID();
    ASSERT_GT(pid, 0);
    // Stopped, the launcher keeps its socket open: no end of file tells the client, only the time
    // that passes.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_EQ(startError(), ETIMEDOUT);
    auto status = ended.get_future();
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The test sent SIGSTOP only, so the SIGKILL is the client's; it ends a stopped process too.
    EXPECT_EQ(status.get(), 128 + SIGKILL);
    EXPECT_TRUE(isGone(pid));
    // No answer that comes late can be taken for that of a later request.
    EXPECT_EQ(startError(), ETIMEDOUT);
}

} // namespace
} // namespace nimbrel::test
