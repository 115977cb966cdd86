#include <gmock/gmock.h>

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
    PrivilegedLauncherClient launcher(shellPath, PrivilegedLauncher::fork(shellPath, "/run/scratch"));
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

TEST(PrivilegedLauncher, ChangesResolvConfInEveryFormWhileEtcIsReadOnlyForOthers) {
    shell("printf 'search lan\\nnameserver 192.168.77.1\\n' >/run/lab/original");
    auto launcher = std::make_shared<PrivilegedLauncherClient>(shellPath, PrivilegedLauncher::fork(shellPath, "/run"));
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
