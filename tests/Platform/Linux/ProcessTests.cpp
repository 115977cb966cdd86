#include <gmock/gmock.h>

#include <filesystem>

#include "Platform/Linux/LinuxProcessInspector.h"
#include "support/Platform/ScriptedCommands.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

TEST(LinuxProcessInspector, FindsOnlyTheOrphansOfTheGivenPaths) {
    TemporaryDirectory proc;
    auto process = [&](const std::string& pid, std::string_view stat, std::string_view commandLine) {
        writeFile(proc / pid + "/stat", stat);
        writeFile(proc / pid + "/cmdline", commandLine);
    };
    using namespace std::string_view_literals;
    process("40", "40 (openfortivpn) S 1 40 40 0 -1", "/usr/lib/nimbrel/openfortivpn\0-c\0/dev/null\0"sv);
    process("7", "7 (wireguard-go) S 1 7 7 0 -1", "/usr/lib/nimbrel/wireguard-go\0nimbrel-wg\0"sv);
    // A name may hold spaces and parentheses of its own.
    process("12", "12 (a) S 9 (x) S 1 12 12", "/usr/lib/nimbrel/openfortivpn\0"sv);
    process("13", "13 (openfortivpn) S 12 13 13 0 -1", "/usr/lib/nimbrel/openfortivpn\0"sv);
    process("14", "14 (openfortivpn) S 1 14 14 0 -1", "/usr/bin/openfortivpn\0vpn.example.net\0"sv);
    process("15", "15 (openfortivpn) S 1 15 15 0 -1", "/usr/lib/nimbrel/openfortivpn-old\0"sv);
    process("16", "", ""); // gone before it was read
    // Gone between opening a file and reading it, which then fails, as a folder does.
    std::filesystem::create_directories(proc / "17/stat");
    process("41", "41 (openfortivpn) S 1 41 41 0 -1", "");
    std::filesystem::remove(proc / "41/cmdline");
    std::filesystem::create_directories(proc / "41/cmdline");
    process("self", "40 (openfortivpn) S 1 40 40 0 -1", "/usr/lib/nimbrel/openfortivpn\0"sv);

    LinuxProcessInspector inspector(std::make_shared<ScriptedCommands>(), proc.path());
    EXPECT_THAT(inspector.orphansOf({"/usr/lib/nimbrel/openfortivpn", "/usr/lib/nimbrel/wireguard-go"}),
                ElementsAre(7, 12, 40));
    EXPECT_THAT(LinuxProcessInspector(std::make_shared<ScriptedCommands>(), proc / "none").orphansOf({"/x"}),
                testing::IsEmpty());
}

} // namespace
} // namespace nimbrel::test
