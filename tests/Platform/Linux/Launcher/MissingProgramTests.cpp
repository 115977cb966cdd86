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

} // namespace
} // namespace nimbrel::test
