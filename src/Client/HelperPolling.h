#pragma once

#include <set>

#include "Base/Task.h"
#include "Client/ClientValues.h"
#include "IPC/HelperRequest.h"

namespace nimbrel {

struct ClientContext;

/// The link to the helper, and the only writer of `link` and `snapshot`. Refreshes may overlap.
class HelperPolling {
public:
    explicit HelperPolling(ClientContext& context) : client(context) {}

    Task<> run(Seconds interval);
    Task<> refresh();
    Task<> reconnect();

    /// Holds the next resync off for a while.
    void noteConfigurationPush();

private:
    /// Nothing, and the link is down, when the answer is of another kind or does not come.
    template <class Answer>
    Task<std::optional<Answer>> expect(HelperRequest request);
    void dropLink(HelperLink down);

    Task<bool> handshake();
    void show(const EngineSnapshot& received);
    /// Whether the helper holds the configuration afterwards. With `holders`, the ids of what the helper holds, it
    /// waits only for the secrets of those.
    Task<bool> resync(std::string helperDigest, std::optional<std::set<UUID>> holders = std::nullopt);
    Task<> foldLegacyDirectList();

    ClientContext& client;
    std::optional<Date> lastPush;
};

} // namespace nimbrel
