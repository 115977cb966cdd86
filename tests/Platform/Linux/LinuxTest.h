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
