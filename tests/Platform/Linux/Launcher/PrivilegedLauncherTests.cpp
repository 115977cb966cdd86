#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>

#include <csignal>
#include <thread>

#include "Base/Text.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/Launcher/KernelWithoutCloseRange.h"
#include "Platform/Linux/Launcher/ParentOf.h"
#include "Platform/Linux/PrivilegedLauncherClient.h"

namespace nimbrel::test {
namespace {

// Nothing here asks for a hosts file or a change of resolv.conf, which would take the right to mount, and a lab.

constexpr auto shell = "/bin/sh";

// Each test also runs as on a kernel before 5.9, where close_range() fails.
class Launcher : public testing::TestWithParam<bool> {
protected:
    struct Started {
        std::shared_ptr<ChildProcess> child;
        FileDescriptor output;
    };

    Started start(const std::string& script, const ChildEnvironment::Variables& environment = {},
                  FileDescriptor input = {}) {
        Pipe output;
        auto child = client.start({shell, {"-c", script}}, environment,
                                  {.input = std::move(input), .output = std::move(output.writeEnd)});
        return {child, std::move(output.readEnd)};
    }

    static int awaitEnd(const ChildProcess& child) {
        pollfd ended{child.endedDescriptor(), POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 20'000), 1);
        return child.status().value_or(-1);
    }

    static std::string firstLine(const FileDescriptor& output) {
        std::string said;
        while (said.find('\n') == said.npos && DescriptorIO::readSome(output.get(), said) > 0) {
        }
        return said.substr(0, said.find('\n'));
    }

    KernelWithoutCloseRange olderKernel{GetParam()};
    // Inherited by the launcher, as the helper's descriptors from the service manager are: its programs must not see
    // it.
    FileDescriptor stray{::dup(STDIN_FILENO)};
    PrivilegedLauncherClient client{
        PrivilegedLauncher::fork({.programs = {shell}, .scratchDirectory = "/nonexistent"})};
};

INSTANTIATE_TEST_SUITE_P(Kernels, Launcher, testing::Bool(),
                         [](const auto& kernel) { return kernel.param ? "WithoutCloseRange" : "WithCloseRange"; });

TEST_P(Launcher, RunsItsProgramWithTheGivenStreamsAndEnvironmentAndReportsItsStatus) {
    Pipe input;
    ASSERT_TRUE(DescriptorIO::writeAll(input.writeEnd.get(), "typed\n"));
    input.writeEnd.reset();
    auto [child, output] = start(R"(read line; echo "$GREETING $line"; echo "$PATH" >&2; ls /proc/self/fd; exit 3)",
                                 {{"GREETING", "hello"}, {"PATH", "/bin"}}, std::move(input.readEnd));
    EXPECT_EQ(awaitEnd(*child), 3);
    // Its three streams and the listing's own descriptor, nothing of the launcher's or of this process.
    EXPECT_EQ(DescriptorIO::readAll(output.get()), "hello typed\n/bin\n0\n1\n2\n3\n");
    EXPECT_GT(child->id(), 0);
}

TEST_P(Launcher, SignalsOnlyItsOwnProgramAndOnlyWhileItRuns) {
    auto [child, output] = start("trap 'echo terminated; exit 7' TERM; echo ready; while :; do /bin/sleep 0.01; done");
    EXPECT_EQ(firstLine(output), "ready");
    child->signal(SIGTERM);
    EXPECT_EQ(awaitEnd(*child), 7);
    child->signal(SIGKILL);
    EXPECT_EQ(child->status(), 7);

    auto [killed, _] = start("exec /bin/sleep 30");
    killed->signal(SIGKILL);
    EXPECT_EQ(awaitEnd(*killed), 128 + SIGKILL);

    // A program without a handler of its own, as openfortivpn is before its tunnel is up, ends on a stop too: the
    // first process of its pid namespace would get none.
    auto [stopped, said] = start("echo ready; exec /bin/sleep 30");
    EXPECT_EQ(firstLine(said), "ready");
    stopped->signal(SIGTERM);
    EXPECT_EQ(awaitEnd(*stopped), 128 + SIGTERM);
}

TEST_P(Launcher, RunsNoOtherProgramAndSaysWhyItsOwnCannotStart) {
    try {
        client.start({"/bin/cat", {}}, {}, {.output = Pipe().writeEnd});
        ADD_FAILURE() << "another program was started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EINVAL);
    }
    PrivilegedLauncherClient missing(
        PrivilegedLauncher::fork({.programs = {"/no/such"}, .scratchDirectory = "/nonexistent"}));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            missing.start({"/no/such", {}}, {}, {.output = Pipe().writeEnd});
            ADD_FAILURE() << "a missing program was started";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), ENOENT);
        }
    }
    EXPECT_EQ(awaitEnd(*start("exit 0").child), 0);
}

TEST_P(Launcher, ItsProgramsEndWithItAndAreReportedKilled) {
    auto [child, output] = start("echo started; exec /bin/sleep 30");
    EXPECT_EQ(firstLine(output), "started");
    const pid_t launcher = parentOf(child->id());
    ASSERT_GT(launcher, 0);
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    EXPECT_EQ(awaitEnd(*child), 128 + SIGKILL);
    EXPECT_THROW(start("exit 0"), std::system_error);

    // Once killed, the program is a zombie for the init of this machine to reap, or gone.
    const auto state = [path = "/proc/" + std::to_string(child->id()) + "/stat"] {
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::string stat = DescriptorIO::readAll(file.get()).value_or("");
        return stat.empty() ? 'X' : stat[stat.rfind(')') + 2];
    };
    for (int poll = 0; poll < 500 && state() != 'X' && state() != 'Z'; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_THAT(state(), testing::AnyOf('X', 'Z'));
}

} // namespace
} // namespace nimbrel::test
