/*
 * Covers an import that the helper carries out while its answer is lost. StandInHelper runs the
 * helper service on a socket and passes requests to a FakeHelper; when a request has the chosen
 * name, the service is destroyed before the reply is sent. LostAnswer connects a client, loses the
 * answer to an import, restarts the service and polls on manual time. The client keeps its old
 * settings, so the polls must bring the helper back to them.
 */
#include <unistd.h>

#include "Base/ThreadPool.h"
#include "Client/SecretsKeeper.h"
#include "DirectSets/DirectListComposer.h"
#include "Helper/HelperService.h"
#include "IPC/DaemonSocketTransport.h"
#include "support/Client/ClientFixture.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

/// The helper's service on a real socket, keeping what it is given as FakeHelper does. It can go away after carrying
/// a request out and before answering it, as a helper that crashes or restarts does.
class StandInHelper {
public:
    StandInHelper(std::string socketDirectory, ManualQueue& testQueue)
        : directory(std::move(socketDirectory)), queue(testQueue), scope(testQueue) {}

    void start() {
        auto handle = [this](HelperRequest request, HelperReply reply, auto) {
            // The request is carried out on the test's queue, so the fake is used from there and
            // the handler returns before the answer is ready.
            queue.async([this, request = std::move(request), reply = std::move(reply)]() mutable {
                scope.spawn(answer(std::move(request), std::move(reply)));
            });
            return true;
        };
        // emplace builds a new service, so start also serves as the restart after the service went
        // away. What the fake keeps outlives it.
        service.emplace(HelperService::Setup{
            {}, "any-program", ::geteuid(), handle, {}, directory + "/socket", directory + "/update"});
        service->resume();
    }

    std::string socketPath() const { return directory + "/socket"; }

    FakeHelper kept;
    /// The name of the request after which it goes away unanswered.
    std::string goesAwayAfter;

private:
    Task<> answer(HelperRequest request, HelperReply reply) {
        // The name has to be copied before the request is moved into send.
        std::string name(std::visit([](const auto& each) { return each.caseName; }, request));
        // The request takes effect before the name is compared, so the one left unanswered has
        // still changed what the helper keeps.
        HelperResponse response = co_await kept.send(std::move(request));
        if (name != goesAwayAfter) co_return reply(std::move(response));
        // Cleared so that the loss happens once and the restarted service answers the same
        // request.
        goesAwayAfter.clear();
        // The service goes without reply having been called, which is how the client loses its
        // answer.
        service.reset();
    }

    std::string directory;
    ManualQueue& queue;
    std::optional<HelperService> service;
    // Declared last and so destroyed first, while the members that its tasks use still exist.
    TaskScope scope;
};

struct LostAnswer : testing::Test {
    template <class T>
    T run(Task<T> task) {
        return await(queue, std::move(task));
    }

    TemporaryDirectory directory;
    ManualQueue queue;
    ThreadPool background;
    StandInHelper helper{directory.path(), queue};
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    std::shared_ptr<MemoryConfigurationStore> store = std::make_shared<MemoryConfigurationStore>();

    /// The helper holds the client's settings, and the client has asked it once.
    NimbrelClient& connect() {
        store->content = Load::Loaded{configuration};
        vault->stored = helper.kept.secrets = sampleSecrets(configuration);
        // The helper holds the engine's view of the configuration, and the tests compare against
        // that same form after the polls.
        helper.kept.configuration = engineView(configuration);
        helper.kept.sessions[office] = {};
        helper.start();
        client.emplace(ClientEnvironment{.transport = std::make_shared<DaemonSocketTransport>(helper.socketPath()),
                                         .vault = vault,
                                         .store = store,
                                         .clock = queue.clock,
                                         .texts = PlatformTexts::linux,
                                         .mainQueue = queue,
                                         .background = background});
        run(client->refresh());
        return *client;
    }
    /// An import of another password for the office, which the helper carries out and leaves unanswered.
    void importWithTheAnswerLost() {
        SecretsBundle imported = sampleSecrets(configuration);
        // Only the office password differs from the client's secrets, so this one value shows
        // whose settings the helper has.
        put(imported, SecretsChanges::Internal{office, {"imported"}});
        helper.goesAwayAfter = "replaceAll";
        auto outcome = run(client->importDocument({configuration, imported}));
        ASSERT_FALSE(outcome);
        EXPECT_THAT(outcome.error().message,
                    testing::StartsWith("Служба не ответила, текущие настройки не изменились"));
        ASSERT_EQ(helper.kept.secrets.ofProfile(office).password, "imported") << "the helper carried the import out";
        // The restarted service works on the same fake, which still holds the imported password.
        helper.start();
    }
    // Advances the time once and then refreshes several times at that moment, so recovery may take
    // more than one refresh but no further waiting.
    void poll(Seconds after, int times = 3) {
        queue.advance(after);
        for (int each = 0; each < times; ++each) run(client->refresh());
    }

    NimbrelConfiguration configuration = sampleConfiguration();
    const std::string before = sampleSecrets(configuration).ofProfile(office).password;
    std::optional<NimbrelClient> client;
};

TEST_F(LostAnswer, OfAnImportLeavesTheHelperWithTheClientsPasswordsAfterTheNextPoll) {
    connect();
    // This read puts the secrets in the client's hands before the import. The other test makes the
    // vault unreadable before it connects, so there the client has none.
    EXPECT_EQ(run(client->internalSecrets(office)).value().password, before);
    importWithTheAnswerLost();
    poll(ClientIntervals::resyncInterval);
    EXPECT_EQ(run(client->internalSecrets(office)).value().password, before);
    EXPECT_EQ(helper.kept.secrets.ofProfile(office).password, before);
    EXPECT_EQ(helper.kept.configuration, engineView(client->configuration()));
}

TEST_F(LostAnswer, OfAnImportWhileTheVaultCannotBeReadLeavesTheHelperWithTheClientsPasswordsOnceItCan) {
    vault->unreadable = true;
    connect();
    importWithTheAnswerLost();
    poll(ClientIntervals::resyncInterval);
    EXPECT_EQ(helper.kept.secrets.ofProfile(office).password, "imported") << "nothing to send it yet, nor a removal";

    vault->unreadable = false;
    // After a denied read the client leaves the vault alone for this long, so the resync interval
    // by itself would not bring the password back.
    poll(ClientIntervals::secretsDeniedRetryInterval);
    EXPECT_EQ(helper.kept.secrets.ofProfile(office).password, before);
    EXPECT_EQ(helper.kept.configuration, engineView(client->configuration()));
}

} // namespace
} // namespace nimbrel::test
