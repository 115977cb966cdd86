#include <gmock/gmock.h>

#include "Platform/FoundationProcessLauncher.h"
#include "Platform/Linux/PrivilegedLauncherClient.h"

namespace nimbrel::test {
namespace {

std::string whyNotStarted(const std::function<void()>& start) {
    try {
        start();
    } catch (const std::system_error& error) {
        return error.what();
    }
    return "started";
}

// openfortivpn starts through the launcher, wireguard-go as any other program: a missing one is told the same way.
TEST(MissingProgram, IsNamedByItsPathWhicheverWayItStarts) {
    const std::string missing = "/no/such";
    PrivilegedLauncherClient launcher(
        PrivilegedLauncher::fork({.programs = {missing}, .scratchDirectory = "/nonexistent"}));
    FoundationProcessLauncher processes;
    const std::string expected = missing + ": " + errorText(ENOENT);
    EXPECT_EQ(whyNotStarted([&] { launcher.start({missing, {}}, {}, {.output = Pipe().writeEnd}); }), expected);
    EXPECT_EQ(whyNotStarted([&] { processes.launch({missing, {}}, {}, {}); }), expected);
}

// wireguard-go runs as a user that the package makes. Without it the start is refused, and says which user is missing
// rather than the errno's "No such process"; nothing starts as root in its place.
TEST(MissingProgram, UserIsNamedAndNothingStarts) {
    const std::string program = "/bin/sh";
    const std::string user = "nimbrel-no-such-user";
    PrivilegedLauncherClient launcher(PrivilegedLauncher::fork({
        .programs = {program},
        .scratchDirectory = "/nonexistent",
        .confinement = {.users = {{.program = program,
                                   .user = user,
                                   .tunnel = "lab-tun",
                                   .socketFolder = "/nonexistent",
                                   .seenAs = "/run/wireguard"}}},
    }));
    try {
        launcher.start({program, {"-c", "exit 0"}}, {}, {.output = Pipe().writeEnd});
        ADD_FAILURE() << "started without its user";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ESRCH);
        EXPECT_THAT(error.what(), testing::HasSubstr(user));
        EXPECT_THAT(error.what(), testing::Not(testing::HasSubstr(errorText(ESRCH))));
    }
}

} // namespace
} // namespace nimbrel::test
