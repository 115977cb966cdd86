/*
 * Starts real programs through the launcher and compares what they see of files, mounts, processes
 * and devices with what the test's own namespace shows. Each test first arranges the machine with
 * shell commands, then forks a launcher and sends it requests. In the first three, a script prints
 * its findings into a pipe, and further commands check that the machine itself was left as it was.
 * The last one drives the changes of resolv.conf through the same client and compares the state
 * before and after. All of this touches real mounts and files under /etc, /run and /var/lib, so it
 * belongs in the lab.
 */
#include <gmock/gmock.h>

#include <fcntl.h>

#include <thread>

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

// Not named `shell`, which here is the function that runs a command on the lab's machine and
// returns its output.
constexpr auto shellPath = "/bin/sh";

TEST(PrivilegedLauncher, ItsProgramAloneSeesItsHostsFileAndCanMountNothing) {
    // `kept` shows afterwards that the scratch folder lost nothing and gained nothing.
    shell("mkdir -p /run/scratch; touch /run/scratch/kept");
    PrivilegedLauncherClient launcher(
        PrivilegedLauncher::fork({.programs = {shellPath}, .scratchDirectory = "/run/scratch"}));
    LaunchRequest request{shellPath,
                          {"-c",
                           "cat /etc/hosts /etc/nsswitch.conf; getent hosts vpn.example; ls -A /run; "
                           "grep NoNewPrivs /proc/self/status; unshare --mount true 2>/dev/null || echo refused"}};
    request.privateHosts = "198.51.100.7 vpn.example\n";
    Pipe output;
    auto program = launcher.start(request, {{"PATH", "/usr/bin:/bin"}}, {.output = std::move(output.writeEnd)});
    // No line stands between getent's and NoNewPrivs: `ls -A /run` printed nothing, although
    // /run/scratch is there on the machine.
    EXPECT_THAT(Text::splitNonEmpty(DescriptorIO::readAll(output.readEnd.get()).value_or(""), '\n'),
                ElementsAre("198.51.100.7 vpn.example", "hosts: files dns",
                            MatchesRegex("198\\.51\\.100\\.7 +vpn\\.example"), "NoNewPrivs:\t1", "refused"));
    EXPECT_EQ(shell("ls /run/scratch"), "kept");
    EXPECT_THAT(shell("cat /etc/hosts"), testing::Not(HasSubstr("vpn.example")));
    // Read in the test's namespace, where none of the program's mounts may appear. `grep -c`
    // prints 0 but fails when nothing matches, hence the `|| true`.
    EXPECT_EQ(shell("grep -c ' /etc/hosts \\| /etc/nsswitch.conf \\| /run/scratch ' /proc/self/mountinfo || true"),
              "0");
}

TEST(PrivilegedLauncher, EachOfItsProgramsSeesOnlyItsOwnProcessesAndNoneOfTheHiddenFoldersOrRun) {
    // The tmpfs inside the hidden folder makes sure that a folder with a mount of its own below it
    // is covered too. /proc/sys is made read-only here, so that a program which finds it writable
    // must have been given a fresh one.
    shell(
        "mkdir -p /var/lib/lab-hidden/inner /run/lab/seen; touch /var/lib/lab-hidden/secret /run/lab/seen/file; "
        "mountpoint -q /var/lib/lab-hidden/inner || mount -t tmpfs lab-inner /var/lib/lab-hidden/inner; "
        "touch /var/lib/lab-hidden/inner/under; mount --bind /proc/sys /proc/sys; mount -o remount,bind,ro /proc/sys; "
        "cp /bin/sh /var/lib/lab-hidden/sh");
    // Runs the same shell by way of another program, so that the confinement is seen to hold for a
    // path other than the shell's.
    const std::string other = "/usr/bin/env";
    // As a self-update leaves it: the program's own file in a folder that it must not see.
    const std::string hiddenShell = "/var/lib/lab-hidden/sh";
    // The first hidden folder does not exist, which must not keep the programs from starting.
    PrivilegedLauncherClient launcher(PrivilegedLauncher::fork({
        .programs = {other, shellPath, hiddenShell},
        .scratchDirectory = "/nonexistent",
        .confinement = {.hiddenFolders = {"/var/lib/lab-absent", "/var/lib/lab-hidden", "/run/lab"}},
    }));
    // Each `sed` cuts up to the last colon and space, which leaves the bare reason, such as "No
    // such process". STARTER is this test's id, which means nothing in the program's pid
    // namespace.
    const std::string looks =
        "echo $$; ls /proc | grep -c '^[0-9]'; ls -A /var/lib/lab-hidden /run | tr '\\n' ' '; echo; "
        "touch /var/lib/lab-hidden/probe /run/probe 2>&1 | sed 's/.*: //'; "
        "(echo 1 >/proc/sys/net/ipv4/ip_forward) 2>&1 | sed 's/.*: //'; kill -0 $STARTER 2>&1 | sed 's/.*: //'";
    const ChildEnvironment::Variables environment{{"PATH", "/usr/bin:/bin"}, {"STARTER", std::to_string(::getpid())}};
    // The third program lies in a hidden folder itself: it has to start, and its own file is all
    // that it may see there. `ls` sorts the two folders, and `tr` makes spaces of the newlines, so
    // the blank line between them shows as a double space.
    for (LaunchRequest request : {LaunchRequest{shellPath, {"-c", looks}}, LaunchRequest{other, {"sh", "-c", looks}},
                                  LaunchRequest{hiddenShell, {"-c", looks}}}) {
        SCOPED_TRACE(request.executable);
        Pipe output;
        auto program = launcher.start(request, environment, {.output = std::move(output.writeEnd)});
        // The child of the first of its pid namespace, alone there but for that one and its own commands; an empty
        // /run, and an empty folder over the hidden one; /proc/sys as read-only as the machine's.
        EXPECT_THAT(
            Text::splitNonEmpty(DescriptorIO::readAll(output.readEnd.get()).value_or(""), '\n'),
            ElementsAre(
                "2", testing::AnyOf("3", "4", "5"),
                request.executable == hiddenShell ? "/run:  /var/lib/lab-hidden: sh " : "/run:  /var/lib/lab-hidden: ",
                "Read-only file system", "Read-only file system", "Read-only file system", "No such process"));
    }
    // The control: this process's own namespace, which the programs' took nothing from.
    EXPECT_EQ(shell("ls -A /var/lib/lab-hidden /var/lib/lab-hidden/inner /run/lab/seen | tr '\\n' ' '"),
              "/run/lab/seen: file  /var/lib/lab-hidden: inner secret sh  /var/lib/lab-hidden/inner: under");
    // The inner mount goes first, as `rm` cannot remove a folder that something is mounted on.
    shell("umount /proc/sys; umount /var/lib/lab-hidden/inner; rm -rf /var/lib/lab-hidden /run/lab/seen");

    // The launcher itself holds to its programs, whatever the helper's side asks.
    auto raw = PrivilegedLauncher::fork({.programs = {shellPath}, .scratchDirectory = "/nonexistent"});
    // Stands in for all three streams of the request.
    FileDescriptor nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // Written straight to the launcher's socket, past the client, so that the refusal can only be
    // the launcher's own.
    PrivilegedLauncher::send(raw.socket.get(),
                             encodeJson(LauncherRequest(ProgramStart{.program = "/bin/cat"}), JsonStyle::helper),
                             std::array{nothing.get(), nothing.get(), nothing.get()});
    auto answer = PrivilegedLauncher::receive(raw.socket.get());
    ASSERT_TRUE(answer);
    EXPECT_EQ(decodeJson<LauncherReply>(answer->bytes, JsonStyle::helper).error, EINVAL);
    EXPECT_THAT(answer->descriptors, testing::IsEmpty());
}

TEST(PrivilegedLauncher, AUserProgramRunsAsItsUserWithItsTunnelAndSocketWhichGoWithIt) {
    // `socketFolder` is where the machine has the socket, `seenAs` where the program finds it: the
    // script looks in /run/wireguard, the test in /run/lab/sockets.
    PrivilegedLauncherClient launcher(PrivilegedLauncher::fork({
        .programs = {shellPath},
        .scratchDirectory = "/nonexistent",
        .confinement = {.users = {{.program = shellPath,
                                   .user = "nobody",
                                   .tunnel = "lab-tun",
                                   .socketFolder = "/run/lab/sockets",
                                   .seenAs = "/run/wireguard"}}},
    }));
    // `read` keeps the program alive until its input ends, so that the tunnel and the socket can
    // be looked at meanwhile; `|| true` makes that end an exit with 0.
    const std::string looks =
        "id -u; grep -E '^Cap(Eff|Amb)' /proc/self/status; echo $WG_TUN_FD $WG_UAPI_FD; readlink /proc/self/fd/3; "
        "ls -A /run /run/wireguard | tr '\\n' ' '; echo; touch /run/wireguard/probe 2>&1 | sed 's/.*: //'; "
        "echo ready; read line || true";
    Pipe input;
    Pipe output;
    auto program = launcher.start({shellPath, {"-c", looks}}, {{"PATH", "/usr/bin:/bin"}},
                                  {.input = std::move(input.readEnd), .output = std::move(output.writeEnd)});
    std::string said;
    // Read piece by piece up to "ready": reading to the end would wait for a program that itself
    // waits for its input to close. An end or a failure of the read stops the loop too.
    while (!said.ends_with("ready\n") && DescriptorIO::readSome(output.readEnd.get(), said) > 0) {
    }
    // 65534 is nobody's id, and 0x1000 is bit 12, CAP_NET_ADMIN, the one right that it holds. 3
    // and 4 are the first numbers after the three streams.
    EXPECT_THAT(Text::splitNonEmpty(said, '\n'),
                ElementsAre("65534", "CapEff:\t0000000000001000", "CapAmb:\t0000000000001000", "3 4", "/dev/net/tun",
                            "/run: wireguard  /run/wireguard: lab-tun.sock ", "Read-only file system", "ready"));
    // Root's, which only root can connect to, and readable for the program, which watches it.
    EXPECT_EQ(shell("stat -c '%F %a %U' /run/lab/sockets/lab-tun.sock; ip -o link show lab-tun | wc -l"),
              "socket 644 root\n1");
    // Ends the script's `read`, and with it the program.
    input.writeEnd.reset();
    EXPECT_EQ(DescriptorIO::readAll(output.readEnd.get()), "");
    // The output may close a moment before the exit is known, so the status gets up to 500 times
    // 10 ms, five seconds.
    for (int poll = 0; poll < 500 && !program->status(); ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(program->status(), 0);
    // Both were there while the program ran, and nothing in the test removes them.
    EXPECT_EQ(shell("ls -d /run/lab/sockets 2>&1 | sed 's/.*: //'; ip -o link show lab-tun 2>/dev/null | wc -l"),
              "No such file or directory\n0");
}

TEST(PrivilegedLauncher, ChangesResolvConfInEveryFormWhileEtcIsReadOnlyForOthers) {
    shell("printf 'search lan\\nnameserver 192.168.77.1\\n' >/run/lab/original");
    // Shared, as the function bound below holds a reference of its own to the client that it
    // calls.
    auto launcher = std::make_shared<PrivilegedLauncherClient>(
        PrivilegedLauncher::fork({.programs = {shellPath}, .scratchDirectory = "/run"}));
    ResolvConf resolvConf(std::make_shared<LocalFileStore>(), "/var/lib/nimbrel/resolv-conf.json",
                          std::bind_front(&PrivilegedLauncherClient::change, launcher));
    // The checksum tells whether a change was written through the link or the mount into the
    // original. Files that end in .tmp are left out: the planted one is there before the change
    // and gone after the restore, so the two states would differ by it.
    auto state = [] {
        return shell(
            "stat -c '%F %N %a %U' /etc/resolv.conf 2>/dev/null || echo none; cksum /run/lab/original; "
            "ls -A /etc | grep resolv | grep -v '[.]tmp$' || true");
    };
    // Each one read-only, as a service manager leaves it: /etc and a mount on resolv.conf.
    for (std::string making :
         {"install -m 604 -o nobody /run/lab/original /etc/resolv.conf", "ln -s ../run/lab/original /etc/resolv.conf",
          "touch /etc/resolv.conf; mount --bind /run/lab/original /etc/resolv.conf", "true"}) {
        SCOPED_TRACE(making);
        // And what a write of a launcher before, cut short, left beside it, which the restore tidies away.
        shell("rm -f /etc/resolv.conf; touch /etc/.resolv.conf.1.tmp; " + making +
              "; mount --rbind /etc /etc; mount -o remount,bind,ro /etc; "
              "! mountpoint -q /etc/resolv.conf || mount -o remount,bind,ro /etc/resolv.conf");
        std::string before = state();
        EXPECT_TRUE(resolvConf.replace({ip("45.0.1.53")}));
        EXPECT_THAT(shell("cat /etc/resolv.conf"), HasSubstr("\nnameserver 45.0.1.53"));
        // The change went through while /etc stayed read-only in the namespace that everybody else
        // uses.
        EXPECT_THAT(shell("touch /etc/probe 2>&1 || true"), HasSubstr("Read-only file system"));
        resolvConf.restore();
        EXPECT_EQ(state(), before);
        EXPECT_EQ(shell("ls -A /etc | grep -c '^[.]resolv.conf.*[.]tmp$' || true"), "0");
        // From the top down: first the read-only copy of /etc with the mounts that it carried,
        // then the mount beneath it. Left in place, it would make the next round's `rm` fail.
        shell("umount -R /etc; ! mountpoint -q /etc/resolv.conf || umount /etc/resolv.conf");
    }
    // Each change had a thread and a mount namespace of its own, and neither outlasted it: every thread that the
    // launcher has left (a sanitizer's too) is in the namespace that it shares with the test.
    EXPECT_EQ(shell("pid=$(pgrep -x nimbrel-launch); for task in /proc/$pid/task/*; do readlink $task/ns/mnt; done | "
                    "sort -u; readlink /proc/self/ns/mnt"),
              shell("readlink /proc/self/ns/mnt; readlink /proc/self/ns/mnt"));
}

} // namespace
} // namespace nimbrel::test
