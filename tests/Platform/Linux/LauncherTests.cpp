#include <gmock/gmock.h>

#include <fcntl.h>

#include "Base/JsonCoding.h"
#include "Base/Text.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/PrivilegedLauncherClient.h"
#include "Platform/LocalFileStore.h"
#include "support/Lab/Lab.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

constexpr auto shellPath = "/bin/sh";

TEST(PrivilegedLauncher, ItsProgramAloneSeesItsHostsFileAndCanMountNothing) {
    shell("mkdir -p /run/scratch; touch /run/scratch/kept");
    PrivilegedLauncherClient launcher(
        PrivilegedLauncher::fork({.programs = {shellPath}, .scratchDirectory = "/run/scratch"}));
    LaunchRequest request{shellPath,
                          {"-c",
                           "cat /etc/hosts /etc/nsswitch.conf; getent hosts vpn.example; ls /run/scratch; "
                           "grep NoNewPrivs /proc/self/status; unshare --mount true 2>/dev/null || echo refused"}};
    request.privateHosts = "198.51.100.7 vpn.example\n";
    Pipe output;
    auto program = launcher.start(request, {{"PATH", "/usr/bin:/bin"}}, {.output = std::move(output.writeEnd)});
    EXPECT_THAT(Text::splitNonEmpty(DescriptorIO::readAll(output.readEnd.get()).value_or(""), '\n'),
                ElementsAre("198.51.100.7 vpn.example", "hosts: files dns",
                            MatchesRegex("198\\.51\\.100\\.7 +vpn\\.example"), "kept", "NoNewPrivs:\t1", "refused"));
    EXPECT_THAT(shell("cat /etc/hosts"), testing::Not(HasSubstr("vpn.example")));
    EXPECT_EQ(shell("grep -c ' /etc/hosts \\| /etc/nsswitch.conf \\| /run/scratch ' /proc/self/mountinfo || true"),
              "0");
}

TEST(PrivilegedLauncher, EachOfItsProgramsFindsTheFixedFoldersReadOnlyWithAllMountedUnderThem) {
    shell(
        "mkdir -p /run/lab/fixed/inner; mountpoint -q /run/lab/fixed/inner || "
        "mount -t tmpfs -o nosuid,nodev lab-inner /run/lab/fixed/inner");
    const std::string other = "/usr/bin/env";
    PrivilegedLauncherClient launcher(
        PrivilegedLauncher::fork({.programs = {other, shellPath},
                                  .scratchDirectory = "/nonexistent",
                                  .readOnlyFolders = {"/run/lab/absent", "/run/lab/fixed"}}));
    const std::string writes =
        "touch /run/lab/fixed/top /run/lab/fixed/inner/under 2>&1 | sed 's/.*: //'; "
        "grep ' /run/lab/fixed/inner ' /proc/self/mountinfo | tail -1 | cut -d' ' -f6";
    for (LaunchRequest request :
         {LaunchRequest{shellPath, {"-c", writes}}, LaunchRequest{other, {"sh", "-c", writes}}}) {
        SCOPED_TRACE(request.executable);
        Pipe output;
        auto program = launcher.start(request, {{"PATH", "/usr/bin:/bin"}}, {.output = std::move(output.writeEnd)});
        // The mount that it sees, on top of the one it hides, with its other flags kept.
        EXPECT_THAT(Text::splitNonEmpty(DescriptorIO::readAll(output.readEnd.get()).value_or(""), '\n'),
                    ElementsAre("Read-only file system", "Read-only file system", MatchesRegex("ro,nosuid,nodev.*")));
    }
    // The control: the same writes from this process's own namespace.
    EXPECT_EQ(shell("touch /run/lab/fixed/top /run/lab/fixed/inner/under && echo written"), "written");

    // The launcher itself holds to its programs, whatever the helper's side asks.
    auto raw = PrivilegedLauncher::fork({.programs = {shellPath}, .scratchDirectory = "/nonexistent"});
    FileDescriptor nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    PrivilegedLauncher::send(raw.socket.get(),
                             encodeJson(LauncherRequest(ProgramStart{.program = "/bin/cat"}), JsonStyle::helper),
                             std::array{nothing.get(), nothing.get(), nothing.get()});
    auto answer = PrivilegedLauncher::receive(raw.socket.get());
    ASSERT_TRUE(answer);
    EXPECT_EQ(decodeJson<LauncherReply>(answer->bytes, JsonStyle::helper).error, EINVAL);
    EXPECT_THAT(answer->descriptors, testing::IsEmpty());
    shell("umount /run/lab/fixed/inner; rm -rf /run/lab/fixed");
}

TEST(PrivilegedLauncher, ChangesResolvConfInEveryFormWhileEtcIsReadOnlyForOthers) {
    shell("printf 'search lan\\nnameserver 192.168.77.1\\n' >/run/lab/original");
    auto launcher = std::make_shared<PrivilegedLauncherClient>(
        PrivilegedLauncher::fork({.programs = {shellPath}, .scratchDirectory = "/run"}));
    ResolvConf resolvConf(std::make_shared<LocalFileStore>(), "/var/lib/nimbrel/resolv-conf.json",
                          std::bind_front(&PrivilegedLauncherClient::change, launcher));
    auto state = [] {
        return shell(
            "stat -c '%F %N %a %U' /etc/resolv.conf 2>/dev/null || echo none; cksum /run/lab/original; "
            "ls -A /etc | grep resolv || true");
    };
    // Each one read-only, as a service manager leaves it: /etc and a mount on resolv.conf.
    for (std::string making :
         {"install -m 604 -o nobody /run/lab/original /etc/resolv.conf", "ln -s ../run/lab/original /etc/resolv.conf",
          "touch /etc/resolv.conf; mount --bind /run/lab/original /etc/resolv.conf", "true"}) {
        SCOPED_TRACE(making);
        shell("rm -f /etc/resolv.conf; " + making +
              "; mount --rbind /etc /etc; mount -o remount,bind,ro /etc; "
              "! mountpoint -q /etc/resolv.conf || mount -o remount,bind,ro /etc/resolv.conf");
        std::string before = state();
        EXPECT_TRUE(resolvConf.replace({ip("45.0.1.53")}));
        EXPECT_THAT(shell("cat /etc/resolv.conf"), HasSubstr("\nnameserver 45.0.1.53"));
        EXPECT_THAT(shell("touch /etc/probe 2>&1 || true"), HasSubstr("Read-only file system"));
        resolvConf.restore();
        EXPECT_EQ(state(), before);
        shell("umount -R /etc; ! mountpoint -q /etc/resolv.conf || umount /etc/resolv.conf");
    }
}

} // namespace
} // namespace nimbrel::test
