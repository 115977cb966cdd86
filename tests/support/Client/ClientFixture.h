#pragma once

#include <gmock/gmock.h>

#include "Client/NimbrelClient.h"
#include "support/Await.h"
#include "support/Client/ClientFakes.h"
#include "support/Models/Samples.h"
#include "support/Sync/MemorySync.h"
#include "support/Values.h"

namespace nimbrel::test {

using testing::ElementsAre;
using testing::IsEmpty;

/// The ids of sampleConfiguration().
inline constexpr UUID office = uuid(1);
inline constexpr UUID vps = uuid(9);

/// One computer's application and helper.
struct ClientDevice {
    /// The profiles file, the vault and the helper all hold the configuration, and the link is ready.
    void startWith(const NimbrelConfiguration& configuration = sampleConfiguration());
    /// A new client on whatever the fakes hold.
    void launch();

    /// The result of an operation that nothing holds up.
    template <class T>
    T run(Task<T> task) {
        return Started<T>(queue, std::move(task)).result();
    }
    void releaseBackground();

    ProfileDraft draftOf(UUID id, std::string password) const;
    SaveOutcome savePassword(std::string password) { return run(client->save(draftOf(office, std::move(password)))); }
    /// As "error: text".
    std::vector<std::string> notices() const;

    const PlatformTexts texts = PlatformTexts::linux;
    ManualQueue queue;
    HeldExecutor background{queue};
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    std::shared_ptr<MemoryConfigurationStore> store = std::make_shared<MemoryConfigurationStore>();
    std::shared_ptr<MemorySyncFiles> files = std::make_shared<MemorySyncFiles>();
    std::shared_ptr<ServerSyncFiles> serverSync;
    /// What the system's resolver finds, and what it was asked.
    std::set<std::string> resolvable;
    std::vector<std::string> lookups;
    std::unique_ptr<NimbrelClient> client;
};

struct ClientFixture : testing::Test, ClientDevice {};

} // namespace nimbrel::test
