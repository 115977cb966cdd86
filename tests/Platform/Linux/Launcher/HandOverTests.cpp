/*
 * Passes a running launcher from one program image to the next without a real exec. passOn()
 * writes the numbers of its socket and pidfd into an environment variable and lets both survive an
 * exec; adopt() reads them back, checks them and removes the variable. The test process plays both
 * sides, so it must give up its own handles before it adopts.
 */
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cstdlib>

#include "Platform/DescriptorIO.h"
#include "Platform/Linux/LauncherHandOver.h"
#include "Platform/Linux/PrivilegedLauncherClient.h"

namespace nimbrel::test {
namespace {

constexpr auto shell = "/bin/sh";

bool closedOnExec(int descriptor) {
    return (::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0;
}

// Returns the errno with which adopt() refuses the value. The variable must be gone after a
// refusal too, or later programs would inherit it.
int errorOfAdopting(const std::string& value) {
    ::setenv(LauncherHandOver::variable, value.c_str(), 1);
    try {
        LauncherHandOver::adopt({shell});
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::getenv(LauncherHandOver::variable), nullptr) << value;
        return error.code().value();
    }
    ADD_FAILURE() << value << " was taken for a launcher";
    return 0;
}

std::string named(int socket, int process) {
    return std::to_string(socket) + "," + std::to_string(process);
}

class HandOver : public testing::Test {
protected:
    // A failed test may leave the variable set, and the next one would then find it.
    void TearDown() override { ::unsetenv(LauncherHandOver::variable); }

    PrivilegedLauncher::Launched launched = PrivilegedLauncher::fork({.programs = {shell}, .scratchDirectory = "/x"});
};

TEST_F(HandOver, TheAdoptedLauncherIsTheOneThatWasPassedOnAndItsDescriptorsCloseAtTheNextExec) {
    // Without the variable there is no launcher to adopt: the result is empty and nothing is
    // thrown.
    EXPECT_FALSE(LauncherHandOver::adopt({shell}));
    const int socket = launched.socket.get(), process = launched.process.get();
    LauncherHandOver::passOn(launched);
    EXPECT_STREQ(std::getenv(LauncherHandOver::variable), named(socket, process).c_str());
    EXPECT_FALSE(closedOnExec(socket) || closedOnExec(process));

    // As the program that the process has become finds them.
    std::ignore = launched.socket.release();
    std::ignore = launched.process.release();
    // Both handles were released above, so the adopted object is the sole owner of these numbers;
    // otherwise each would be closed twice.
    auto adopted = LauncherHandOver::adopt({shell});
    ASSERT_TRUE(adopted);
    EXPECT_EQ(std::getenv(LauncherHandOver::variable), nullptr);
    EXPECT_EQ(adopted->socket.get(), socket);
    EXPECT_EQ(adopted->process.get(), process);
    EXPECT_TRUE(closedOnExec(socket) && closedOnExec(process));

    PrivilegedLauncherClient client(std::move(*adopted));
    Pipe output;
    // The write end is moved away, because readAll() sees the end of the output only when no copy
    // of it stays open here.
    auto child = client.start({shell, {"-c", "echo started"}}, {}, {.output = std::move(output.writeEnd)});
    EXPECT_EQ(DescriptorIO::readAll(output.readEnd.get()), "started\n");
    pollfd ended{child->endedDescriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20'000), 1);
    EXPECT_EQ(child->status(), 0);
}

TEST_F(HandOver, NothingButTheEndOfALauncherSocketAndAPidfdOfAChildIsAdopted) {
    // Among these are a missing number, trailing text, a sign, one descriptor given twice, a
    // standard stream and a third number.
    for (const char* value : {"", "5", "5,", ",5", "a,b", "5,6x", "+5,6", "5,5", "2,5", "5,6,7"}) {
        EXPECT_EQ(errorOfAdopting(value), EINVAL) << value;
    }
    // Each refusal closes what it was given, as the helper then ends: copies here.
    Pipe pipe;
    EXPECT_EQ(errorOfAdopting(named(::dup(pipe.readEnd.get()), ::dup(launched.process.get()))), ENOTSOCK);
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
    FileDescriptor other(datagrams[1]);
    // This is a socket, but of the datagram type, and is refused like the pipe. datagrams[0] needs
    // no copy, since the refusal closes it.
    EXPECT_EQ(errorOfAdopting(named(datagrams[0], ::dup(launched.process.get()))), ENOTSOCK);
    // A process that is not this one's child, and a descriptor that is no pidfd.
    const auto parent = static_cast<int>(::syscall(SYS_pidfd_open, ::getppid(), 0));
    ASSERT_GE(parent, 0);
    // The pidfd itself is valid here; only the process behind it is wrong, hence ECHILD rather
    // than EBADF.
    EXPECT_EQ(errorOfAdopting(named(::dup(launched.socket.get()), parent)), ECHILD);
    EXPECT_EQ(errorOfAdopting(named(::dup(launched.socket.get()), ::dup(pipe.writeEnd.get()))), EBADF);
    EXPECT_EQ(errorOfAdopting(named(::dup(launched.socket.get()), 1000)), EBADF);
}

} // namespace
} // namespace nimbrel::test
