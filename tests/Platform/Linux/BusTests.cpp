#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>

#include <thread>

#include "Base/FileDescriptor.h"
#include "Platform/Linux/BusNameWatch.h"
#include "Platform/Linux/LinuxTest.h"
#include "Platform/Linux/ResolvedClient.h"
#include "Platform/Linux/UnitJobs.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* resolvedName = "org.freedesktop.resolve1";

/// A socket that listens where a bus would be.
class BusSocket {
public:
    explicit BusSocket(const char* path) {
        sockaddr_un where{.sun_family = AF_UNIX};
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path);
        ::unlink(path);
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(::listen(listener.get(), 8), 0);
    }

protected:
    FileDescriptor listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
};

/// Every connection is closed at once: a bus that is there and tells nothing.
class MuteBus : BusSocket {
public:
    MuteBus() : BusSocket(path) {
        closer = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) FileDescriptor(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        });
    }
    ~MuteBus() {
        closer.request_stop();
        ::shutdown(listener.get(), SHUT_RDWR);
    }

    static constexpr const char* path = "/run/lab/mute-bus";
    static constexpr const char* address = "unix:path=/run/lab/mute-bus";

private:
    std::jthread closer;
};

TEST_F(LinuxTest, TellsAServiceThatIsGoneFromABusThatCannotSay) {
    shell("start-resolved");
    SystemBus bus;
    EXPECT_TRUE(bus.hasOwner(resolvedName));
    end("resolved");
    EXPECT_FALSE(bus.hasOwner(resolvedName));

    EXPECT_FALSE(SystemBus("unix:path=/run/lab/no-bus-here").hasOwner(resolvedName)) << "no bus, no resolved";
    MuteBus mute;
    auto silent = std::make_shared<SystemBus>(MuteBus::address);
    EXPECT_THROW(silent->hasOwner(resolvedName), BusError);
    // So the exit's DNS is not sent past a resolved that may well run.
    EXPECT_TRUE(ResolvedClient(silent).isRunning());
}

/// Connections are taken into the backlog, which nobody accepts, and never answered: a bus daemon that hangs.
class StallingBus : BusSocket {
public:
    StallingBus() : BusSocket(path) {}

    static constexpr const char* path = "/run/lab/stalling-bus";
    static constexpr const char* address = "unix:path=/run/lab/stalling-bus";
};

TEST_F(LinuxTest, ABusThatNeverAnswersLeavesAStopAStopWithinTheQuestionsTime) {
    StallingBus stalling;
    UnitJobs jobs(std::make_shared<SystemBus>(StallingBus::address));
    // At the stop signal, and again once the programs have ended: each question ends within its time as a whole.
    for (int question = 0; question < 2; ++question) {
        auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(jobs.restartIsQueued());
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took.count(), UnitJobs::answerTime + 1) << question;
    }
}

TEST_F(LinuxTest, ACallWithADeadlineTakesTheAnswerOrTheRefusal) {
    shell("start-resolved");
    SystemBus bus;
    std::string id;
    bus.call(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"}, {},
        [&](sd_bus_message* reply) {
            const char* text = nullptr;
            checked(sd_bus_message_read(reply, "s", &text), "D-Bus");
            id = text;
        },
        Deadline(2));
    EXPECT_THAT(id, testing::SizeIs(32));
    try {
        bus.property(
            {"org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "Version"},
            "s", [](sd_bus_message*) {}, Deadline(2));
        ADD_FAILURE() << "no systemd here";
    } catch (const BusError& refusal) {
        EXPECT_THAT(refusal.name, testing::StartsWith("org.freedesktop.DBus.Error.")) << "the bus's, no time out";
    }
    EXPECT_TRUE(bus.hasOwner(resolvedName)) << "the connection serves the next caller";
}

TEST_F(LinuxTest, OutsideSystemdNoJobIsQueuedAndAStopStaysAStop) {
    shell("start-resolved");
    MuteBus mute;
    // A bus without systemd on it, no bus, and one that tells nothing: none of them may end the helper's stop.
    for (const char* address : {"", "unix:path=/run/lab/no-bus-here", MuteBus::address}) {
        UnitJobs jobs(std::make_shared<SystemBus>(address));
        EXPECT_EQ(jobs.queuedJobType(), std::nullopt) << address;
        EXPECT_FALSE(jobs.restartIsQueued()) << address;
    }
}

TEST_F(LinuxTest, RefusesAReaderThatCallsTheBusInsteadOfWaitingForItself) {
    shell("start-resolved");
    SystemBus bus;
    std::optional<std::string> refusal;
    bus.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"}, {},
             [&](sd_bus_message*) {
                 try {
                     bus.hasOwner(resolvedName);
                 } catch (const BusError& error) {
                     refusal = error.what();
                 }
             });
    EXPECT_THAT(refusal, testing::Optional(HasSubstr("may not call the bus")));
    EXPECT_TRUE(bus.hasOwner(resolvedName)) << "and the bus serves the next caller";
}

/// A bus daemon that has stopped (SIGSTOP) keeps its connections and answers nothing: each exchange would wait its own
/// limit, one after the other. Under the process's limit they all end by it, whatever their number.
TEST_F(LinuxTest, EveryExchangeEndsByTheLimitOfTheProcess) {
    shell("start-resolved");
    auto bus = std::make_shared<SystemBus>();
    ResolvedClient resolved(bus);
    ASSERT_TRUE(bus->hasOwner(resolvedName)) << "connected before the daemon stops";
    shell("kill -STOP $(cat /run/lab/dbus.pid)");
    SystemBus::endEveryExchangeBy(Deadline(1.5));
    auto began = std::chrono::steady_clock::now();
    // Sent together and settled, then one after the other: each link's change fails and is tried one call at a time.
    ResolvedClient::Failures failures =
        resolved.changeAll(std::vector<ResolvedClient::Change>(6, {.link = 1, .wanted = LinkDNS{{"10.0.0.1"}}}));
    EXPECT_THROW(bus->hasOwner(resolvedName), BusError);
    EXPECT_THROW(resolved.readServers(), std::runtime_error);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    SystemBus::endEveryExchangeBy(std::nullopt);
    shell("kill -CONT $(cat /run/lab/dbus.pid)");
    EXPECT_THAT(failures, testing::Each(testing::Optional(HasSubstr("no answer in time"))));
    EXPECT_LT(took.count(), 2.5);
    EXPECT_TRUE(SystemBus().hasOwner(resolvedName)) << "the limit lifted";
}

TEST_F(LinuxTest, HearsResolvedGoAndComeAndItsBusComeBack) {
    shell("start-resolved");
    std::atomic<int> changes = 0;
    BusNameWatch watch(resolvedName);
    watch.start([&] { ++changes; });
    // Waits for the count and no longer; the bound is only there for a watch that never hears.
    auto heard = [&](int count) {
        for (int turn = 0; turn < 6000 && changes < count; ++turn) std::this_thread::sleep_for(10ms);
        return changes.load();
    };
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(changes, 0) << "nothing has changed yet";
    end("resolved");
    EXPECT_EQ(heard(1), 1);
    shell("start-resolved");
    EXPECT_EQ(heard(2), 2);
    // A new bus has a new resolved on it, or none: the watch finds the bus again and says so.
    end("dbus");
    end("resolved");
    shell("start-resolved");
    EXPECT_GE(heard(3), 3);
    watch.stop();
    int stopped = changes;
    end("resolved");
    shell("start-resolved");
    EXPECT_EQ(changes, stopped);
}

} // namespace
} // namespace nimbrel::test
