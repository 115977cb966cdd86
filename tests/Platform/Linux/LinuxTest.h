#pragma once

#include <gmock/gmock.h>

#include "Platform/Linux/LinuxEnvironment.h"
#include "support/Lab/Lab.h"
#include "support/ManualQueue.h"
#include "support/Values.h"

namespace nimbrel::test {

/// The real Linux environment, inside the lab.
class LinuxTest : public testing::Test {
protected:
    LinuxTest() { L10n::setCurrent(AppLanguage::en); }

    /// Forgets everything that is not on the disk.
    void crashAndRestart() { machine = makeLinuxEnvironment(background); }

    /// Ends what start-resolved started (by the id in /run/lab/NAME.pid), and waits until it has ended: nobody reaps
    /// it, so it stays a zombie. A process that is still running after the signal, as one short of processor time is,
    /// has not ended, and start-resolved would take it for running.
    static void end(const std::string& program) {
        shell("pid=$(cat /run/lab/" + program +
              ".pid); kill $pid; for _ in $(seq 6000); do ps -o stat= -p $pid | grep -q '^[^Z]' || break; "
              "sleep 0.01; done");
    }

    /// Stands in for a tunnel: a second way to the world, on which the machine is 10.99.0.2.
    static void addSecondLink(const std::string& name) {
        shell("ip link add " + name + " type veth peer name " + name + " netns world\n" +
              "ip -n world address add 10.99.0.1/24 dev " + name + "; ip -n world link set " + name + " up\n" +
              "ip address add 10.99.0.2/24 dev " + name + "; ip link set " + name + " up\n" + "ip link show " + name +
              "; ip -n world link show " + name);
    }

    ManualQueue background;
    EngineEnvironment machine = makeLinuxEnvironment(background);
};

} // namespace nimbrel::test
