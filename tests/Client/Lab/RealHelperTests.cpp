/*
 * Drives the client against a helper process started through shell commands, over the daemon
 * socket and with an on-disk profile store, while secrets stay in memory. The fixture starts the
 * resolver and the peers before the helper, and stops the helper before it reads the log. The test
 * saves a gateway profile and an exit, brings both up, deletes the helper's stored state and
 * checks that refreshes supply it again.
 */
#include "Base/JsonCoding.h"
#include "Base/ThreadPool.h"
#include "Client/ProfileStore.h"
#include "IPC/DaemonSocketTransport.h"
#include "Platform/LocalFileStore.h"
#include "Presentation/ExitImport.h"
#include "support/Client/ClientFixture.h"
#include "support/Lab/Lab.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

template <class T>
T labFile(const std::string& name) {
    return decodeJson<T>(readFile("/run/lab/" + name), JsonStyle::helper);
}

std::string sourceSeenBy(const std::string& address) {
    // The -u option copies one way, from the server to standard output, so the result is what port
    // 7 sends. Callers compare it with the address they expect to be seen under.
    return shell("socat -u TCP:" + address + ":7,connect-timeout=5 -");
}

struct RealHelper : testing::Test {
    void SetUp() override {
        shell("start-resolved; start-peers");
        startHelper();
    }

    void TearDown() override {
        stopHelper();
        EXPECT_THAT(readFile("/run/lab/helper.log"), testing::Not(testing::ContainsRegex("Sanitizer|runtime error:")));
    }

    void startHelper() {
        helperID = shell("python3 -c 'import lab; helper = lab.Helper(); helper.start(); print(helper.process.pid)'");
    }

    void stopHelper() const {
        // kill returns before the process has ended, so tail waits until the PID is gone and a
        // restart does not run beside the old helper. timeout ends the wait after 30 seconds.
        shell(fmt::format("kill {0}; timeout 30 tail -s 0.02 --pid={0} -f /dev/null", helperID));
    }

    template <class T>
    T run(Task<T> task) {
        return await(queue, std::move(task));
    }

    void expectBothTunnelsToComeUp() {
        for (UUID id : {client.configuration().profiles.at(0).id, client.configuration().exits.at(0).id}) {
            run(client.toggle(id, true));
        }
        ASSERT_TRUE(eventually(
            [&] {
                run(client.refresh());
                return client.snapshot() && client.snapshot()->connectedCount() == 2;
            },
            60));
        EXPECT_EQ(sourceSeenBy("10.20.0.80"), "10.212.1.2");
        EXPECT_EQ(sourceSeenBy("45.0.0.80"), "10.9.1.2");
    }

    std::string helperID;
    ManualQueue queue;
    ThreadPool background;
    // Declared after queue and background, so it is built after them and destroyed before them.
    NimbrelClient client{
        {.transport = std::make_shared<DaemonSocketTransport>(),
         .vault = std::make_shared<MemoryVault>(),
         .store = std::make_shared<ProfileStore>("/run/lab/profiles.json", std::make_shared<LocalFileStore>()),
         .clock = queue.clock,
         .texts = PlatformTexts::linux,
         .mainQueue = queue,
         .background = background}};
};

TEST_F(RealHelper, IsSetUpFromNothingAndSuppliedAgainAfterItLostItsState) {
    InternalProfile profile = labFile<NimbrelConfiguration>("configuration.json").profiles.at(0);
    ProfileDraft gateway(profile, labFile<SecretsBundle>("secrets.json").ofProfile(profile.id), true, false);
    ExitDraft exit = ExitImport::parse(readFile("/run/lab/exit.conf")).makeDraft("Exit", [] { return sampleKey(1); });
    run(client.refresh());
    ASSERT_TRUE(isSaved(run(client.save(gateway))));
    ASSERT_TRUE(isSaved(run(client.save(exit))));
    expectBothTunnelsToComeUp();

    stopHelper();
    run(client.refresh());
    EXPECT_TRUE(std::holds_alternative<LinkState::Unreachable>(client.link()));
    shell("rm /var/lib/nimbrel/state.json /var/lib/nimbrel/secrets");
    startHelper();

    queue.advance(NimbrelClient::resyncInterval);
    run(client.refresh());
    run(client.refresh());
    ASSERT_EQ(client.snapshot().value().sessions.size(), 2);
    EXPECT_THAT(client.snapshot()->missingSecrets, IsEmpty());
    EXPECT_FALSE(client.isOn(profile.id) || client.isOn(exit.profile.id));
    EXPECT_EQ(sourceSeenBy("45.0.0.80"), "192.168.77.2");

    expectBothTunnelsToComeUp();
    EXPECT_THAT(client.notices(), IsEmpty());
}

} // namespace
} // namespace nimbrel::test
