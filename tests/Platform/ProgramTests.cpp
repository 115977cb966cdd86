/*
 * Runs real child processes to test how programs are started, fed, read, stopped and reaped. The
 * first group uses a runner that waits for a command and returns its status and output; the second
 * uses a launcher that reports lines and the exit as events on a queue. The ChildProcess tests go
 * below both, to the fork and its descriptors. The last tests cover finding and stopping a
 * leftover process and resetting connections, partly with scripted commands. Many expected
 * statuses follow the shell's rule of 128 plus the signal number.
 */
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <csignal>
#include "Base/FileDescriptor.h"
#include "Base/ScopeExit.h"
#include "Platform/ChildProcess.h"
#include "Platform/CommandProcessInspector.h"
#include "Platform/DescriptorIO.h"
#include "Platform/FoundationProcessLauncher.h"
#include "Platform/SSConnectionReset.h"
#include "Platform/ShellCommandRunner.h"
#include "support/ManualQueue.h"
#include "support/Platform/ScriptedCommands.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

CommandResult runShell(const std::string& script, Seconds timeout = 20) {
    return ShellCommandRunner().run("/bin/sh", {"-c", script}, timeout);
}

bool hasChildren() {
    siginfo_t info{};
    // Succeeds for a running child as well as an unreaped one and fails when there is none.
    // WNOWAIT leaves the child to be reaped by its owner, so asking changes nothing.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(ShellCommandRunner, ReportsStatusAndBothStreams) {
    // The cat ends only if its input is empty. The byte 377 becomes U+FFFD, and KILL gives 128 +
    // 9. 300000 bytes on each stream exceed a pipe's usual capacity, so reading one stream to its
    // end before the other would hang. The late line shows that output is read until its last
    // writer closes it, not just until the shell exits.
    const std::pair<std::string, CommandResult> cases[] = {
        {"echo out; echo err >&2; exit 3", {3, "out\n", "err\n"}},
        {"cat; printf 'a\\377b'", {0, "a\uFFFDb", ""}},
        {"kill -KILL $$", {128 + SIGKILL, "", ""}},
        {"head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero", {0, std::string(300000, 0), std::string(300000, 0)}},
        {"(sleep 0.05; echo late) & echo early", {0, "early\nlate\n", ""}},
    };
    for (const auto& [script, result] : cases) EXPECT_TRUE(runShell(script) == result) << script;
    EXPECT_FALSE(hasChildren());
    // Each stream is trimmed before joining, and an empty one adds no line break.
    EXPECT_EQ(runShell("echo ' a '; echo b >&2").combined(), "a\nb");
    EXPECT_EQ(runShell("echo; echo b >&2").combined(), "b");
}

TEST(ShellCommandRunner, PassesArgumentsAndEnvironmentExactly) {
    ShellCommandRunner runner;
    EXPECT_EQ(runner.run("/usr/bin/printf", {"[%s]", "a b", "", "$HOME;*"}).output, "[a b][][$HOME;*]");
    // The child sees this fixed environment and nothing from the test's own; a given one replaces
    // it entirely.
    EXPECT_EQ(runner.run("/usr/bin/env", {}).output, "LANG=C\nLC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
    EXPECT_EQ(ShellCommandRunner({{"ONLY", "this"}}).run("/usr/bin/env", {}).output, "ONLY=this\n");
}

TEST(ShellCommandRunner, SaysWhyAProgramDidNotStart) {
    ShellCommandRunner runner;
    EXPECT_EQ(runner.run("/no/such", {}), (CommandResult{-1, "", "/no/such: " + errorText(ENOENT)}));
    // Arguments reach a program as zero-terminated strings, so this one would arrive as just "a".
    // It is refused instead.
    EXPECT_EQ(runner.run("/bin/echo", {std::string("a\0b", 3)}).status, -1);
    EXPECT_FALSE(hasChildren());
}

TEST(ShellCommandRunner, ChildrenInheritNoDescriptorsAndNoSignalState) {
    // A copy made with F_DUPFD is not closed on exec, so the child would inherit it unless the
    // runner prevents that.
    const FileDescriptor leaky(::fcntl(STDERR_FILENO, F_DUPFD, 77));
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // Blocked and ignored signals both survive exec, which is why the runner must reset them in
    // the child. The capture itself sets SIGPIPE to ignored, and the saved handler and mask are
    // put back even if a check fails.
    const ScopeExit restore([&, handler = std::signal(SIGPIPE, SIG_IGN)] {
        std::signal(SIGPIPE, handler);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    });

    ShellCommandRunner runner;
    // The 3 is the directory that ls opened itself; an inherited descriptor would show up as one
    // more number.
    EXPECT_EQ(runner.run("/bin/ls", {"/proc/self/fd"}).output, "0\n1\n2\n3\n");
    const std::string status = runner.run("/bin/cat", {"/proc/self/status"}).output;
    EXPECT_THAT(status, testing::HasSubstr("SigBlk:\t0000000000000000"));
    // Had SIGPIPE stayed ignored, the shell would survive its own signal and exit with 0.
    EXPECT_EQ(runShell("kill -PIPE $$").status, 128 + SIGPIPE);
}

TEST(ShellCommandRunner, KillsACommandThatOutlastsItsLimitAndIgnoresTheRequestToStop) {
    const auto script = "trap 'echo asked' TERM; echo so far; echo noise >&2; while :; do sleep 0.01; done";
    // After 0.6 seconds the shell is asked to stop and prints "asked" without ending, so it is
    // killed when the 0.5 of grace are over. Output so far is kept, while the message replaces the
    // error text; it shows whole seconds, so 0.6 appears as 0.
    EXPECT_EQ(ShellCommandRunner(ChildEnvironment::base(), {.stop = 0.5}).run("/bin/sh", {"-c", script}, 0.6),
              (CommandResult{-2, "so far\nasked\n", "/bin/sh: нет ответа за 0 с"}));
    EXPECT_FALSE(hasChildren());
}

TEST(ShellCommandRunner, KeepsWhatACommandSaidWhileAGrandchildHoldsItsOutput) {
    const auto script = "echo said; while echo more >&2; do sleep 0.01; done &";
    // The background loop keeps both streams open, so waiting for their end would last until the
    // limit. Reading stops 0.05 seconds after the shell exits, and what it said is kept.
    const auto result = ShellCommandRunner(ChildEnvironment::base(), {.output = 0.05}).run("/bin/sh", {"-c", script});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "said\n");
}

class ProcessLauncher : public testing::Test {
protected:
    std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, Seconds outputGrace = 20) {
        // Lines and the exit take the same way through the queue, so their order in events is the
        // order in which they were reported.
        const auto note = [this, mailbox = queue](std::string event) {
            mailbox->async([this, event] { events.push_back(event); });
        };
        return FoundationProcessLauncher(outputGrace).launch(request, note, [note](int status) {
            note("exit " + std::to_string(status));
        });
    }

    static LaunchRequest shell(const std::string& script) { return {"/bin/sh", {"-c", script}}; }

    std::vector<std::string> await(std::size_t count) {
        EXPECT_TRUE(queue->runUntil([&] { return events.size() >= count; }));
        // Hands over the events and leaves the list empty, so the next call sees only what came
        // after. More events than asked for are returned too and fail an exact comparison.
        return std::exchange(events, {});
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::vector<std::string> events;
};

TEST_F(ProcessLauncher, DeliversEveryLineBeforeTheExitEvenWithoutAHandle) {
    // A carriage return is dropped only before a newline, so "a" loses its own and the unfinished
    // last line keeps it. "mine C" shows the given LANG laid over the base environment, where
    // LC_ALL remains.
    LaunchRequest request = shell(R"(printf 'a\r\n\n'; echo "$LANG $LC_ALL" >&2; printf '\377z\r'; exit 4)");
    request.environment = {{"LANG", "mine"}};
    launch(request);
    EXPECT_THAT(await(5), ElementsAre("a", "", "mine C", "\uFFFDz\r", "exit 4"));
    EXPECT_FALSE(hasChildren());
}

TEST_F(ProcessLauncher, GivesInputOfAnySizeWhetherOrNotItIsRead) {
    // One mebibyte is more than a pipe normally holds. The sleep below never reads, so feeding it
    // must not block the launch or the termination.
    const std::string input(1 << 20, 'x');
    launch({"/usr/bin/wc", {"-c"}, {}, input});
    EXPECT_THAT(await(2), ElementsAre("1048576", "exit 0"));

    launch({"/bin/sleep", {"60"}, {}, input})->terminate();
    EXPECT_THAT(await(1), ElementsAre("exit 143"));
}

TEST_F(ProcessLauncher, StopsAProgramByClosingItsInputWhenAskedTo) {
    LaunchRequest request = shell("cat; echo closed; exec sleep 60");
    request.standardInput = "hello\n";
    request.stopsOnInputClose = true;
    const auto process = launch(request);
    EXPECT_THAT(await(1), ElementsAre("hello"));

    process->terminate();
    // A second request must do nothing more: a signal here would end the program with 143 before
    // "closed" could be checked.
    process->terminate();
    EXPECT_THAT(await(1), ElementsAre("closed"));
    EXPECT_TRUE(process->isRunning());

    process->forceKill();
    EXPECT_THAT(await(1), ElementsAre("exit 137"));
    EXPECT_FALSE(process->isRunning());
}

TEST_F(ProcessLauncher, ReportsTheExitWhileAGrandchildHoldsTheOutput) {
    // Shells may give background commands an empty input, so the real one is kept as descriptor 3.
    // The cat then outlives the shell and holds the output open.
    LaunchRequest request = shell("exec 3<&0; (cat <&3; echo late) &");
    request.standardInput = "";
    request.stopsOnInputClose = true;
    const auto process = launch(request, 0.01);
    EXPECT_THAT(await(1), ElementsAre("exit 0"));
    // The shell is gone, yet closing the input still has to work: it ends the cat, which lets the
    // last line through.
    process->terminate();
    EXPECT_THAT(await(1), ElementsAre("late"));
}

TEST_F(ProcessLauncher, ThrowsForAProgramThatCannotStart) {
    // The failure comes as an exception from the launch itself, and the failed child must already
    // be reaped.
    EXPECT_THROW(launch({"/no/such", {}, {}, "input"}), std::system_error);
    EXPECT_FALSE(hasChildren());
}

TEST(ChildProcess, AChildThatStopsBeforeItsProgramFailsTheStartEvenWithoutAnErrno) {
    const FileDescriptor nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const std::array streams{nothing.get(), nothing.get(), nothing.get()};
    // The child hands its errno to the parent. A value of 0 would read as success, so EIO takes
    // its place.
    for (auto [prepare, expected] : std::initializer_list<std::pair<std::function<bool()>, int>>{
             {[] { return errno = EACCES, false; }, EACCES}, {[] { return errno = 0, false; }, EIO}}) {
        try {
            const pid_t started = ChildProcess::forkProgram({"/bin/true"}, {}, streams, prepare);
            ADD_FAILURE() << "started " << started;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), expected);
        }
    }
}

TEST(ChildProcess, HandsOnEachDescriptorUnderItsNumberWhateverNumberItHad) {
    Pipe output;
    Pipe extra;
    ASSERT_TRUE(DescriptorIO::writeAll(extra.writeEnd.get(), "fourth\n"));
    // With the write end closed, the cat in the child reaches the end of its input after this one
    // line.
    extra.writeEnd.reset();
    // The output at 3 and the extra pipe as 4: moved straight, each would overwrite the other.
    FileDescriptor atThree(::fcntl(output.writeEnd.get(), F_DUPFD_CLOEXEC, 100));
    FileDescriptor reading(::fcntl(extra.readEnd.get(), F_DUPFD_CLOEXEC, 101));
    const FileDescriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The position is the number in the child: 0 reads nothing, 1 and 2 go to the output pipe, and
    // 3 is the extra pipe.
    const std::array descriptors{nothing.get(), atThree.get(), atThree.get(), reading.get()};
    const pid_t pid =
        ChildProcess::forkProgram({"/bin/sh", "-c", "cat <&3; ls /proc/self/fd | tr '\\n' ' '"}, {}, descriptors);
    // The parent must drop its own copies of the write end, or reading to the end below would
    // never finish.
    atThree.reset();
    output.writeEnd.reset();
    // The 4 is the directory opened by ls, so nothing beyond the four given descriptors reached
    // the child.
    EXPECT_EQ(DescriptorIO::readAll(output.readEnd.get()), "fourth\n0 1 2 3 4 ");
    ::waitpid(pid, nullptr, 0);
}

TEST_F(ProcessLauncher, ALeftoverIsStoppedOnlyUnderItsExpectedName) {
    const auto process = launch({"/bin/cat", {}, {}, "up\n", true});
    // Waiting for the echoed line makes sure that cat is really running before its name is looked
    // up.
    await(1);
    CommandProcessInspector inspector(std::make_shared<ShellCommandRunner>());
    // Neither name fits a running cat, and the empty one must not count as matching everything.
    EXPECT_FALSE(inspector.terminateLeftover(process->processIdentifier(), {"openfortivpn", ""}));
    EXPECT_TRUE(process->isRunning());
    EXPECT_TRUE(inspector.terminateLeftover(process->processIdentifier(), {"openfortivpn", "cat"}));
    EXPECT_THAT(await(1), ElementsAre("exit 143"));
}

TEST(CommandProcessInspector, NeverSignalsInitOrAProcessGroup) {
    const auto commands = std::make_shared<ScriptedCommands>();
    commands->on("/bin/ps", CommandResult{0, "openfortivpn\n"});
    // To kill, 0 and negative numbers mean groups of processes, and 1 is init. The scripted ps
    // would confirm the name, so the empty call list shows that these are refused before anyone
    // asks.
    for (int pid : {1, 0, -1, -4242})
        EXPECT_FALSE(CommandProcessInspector(commands).terminateLeftover(pid, {"openfortivpn"}));
    EXPECT_THAT(commands->calls(), IsEmpty());
}

TEST(SSConnectionReset, RunsEveryGroupAndGathersTheFailures) {
    const auto commands = std::make_shared<ScriptedCommands>();
    SSConnectionReset connections(commands, "/usr/bin/ss");
    // Without destinations no command may run: a filter on the source alone would cover all its
    // connections. The lines below hold only the second call.
    EXPECT_EQ(connections.reset(ip("10.8.0.2"), {}), std::nullopt);
    EXPECT_EQ(connections.reset(ip("10.8.0.2"), {net("1.2.3.4"), net("5.0.0.0/8")}), std::nullopt);
    EXPECT_THAT(commands->takeLines(),
                ElementsAre("/usr/bin/ss -K -n -t -u src 10.8.0.2 ( dst 1.2.3.4 or dst 5.0.0.0/8 )"));

    std::vector<IPv4Network> many;
    for (std::uint8_t last = 0; last < 130; ++last) many.push_back(IPv4Network::host({9, 9, 9, last}));
    // 130 addresses make groups of 64, 64 and 2, so the first ends at .63 and the last holds .128
    // and .129. The first failure does not stop the rest: three commands run and both failures are
    // joined, the silent one described by its status.
    commands->on("9.9.9.63 )", CommandResult{1, "", "denied\n"});
    commands->on("( dst 9.9.9.128 or dst 9.9.9.129 )", CommandResult{2});
    EXPECT_EQ(connections.reset(ip("10.8.0.2"), many), "denied; ss завершился с кодом 2");
    EXPECT_EQ(commands->calls().size(), 3U);
}

} // namespace
} // namespace nimbrel::test
