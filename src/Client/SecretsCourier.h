#pragma once

#include <set>

#include "Base/Task.h"
#include "Client/ClientValues.h"
#include "IPC/SecretsChange.h"

namespace nimbrel {

struct ClientContext;

/// Takes secrets to the helper. A snapshot shows which secrets it lacks but not which are out of date, so a change
/// that did not reach it is remembered here and sent again, with the values of that later time.
class SecretsCourier {
public:
    explicit SecretsCourier(ClientContext& context) : client(context) {}

    Task<> pushMissing(std::vector<UUID> ids, bool force);

    /// The change of a save or a deletion.
    Task<> deliver(SecretsChange change);

    /// Sync has brought settings or secrets, which the helper is to take without restarting anything.
    void noteRemoteChange() { stagePending = true; }
    /// Counts as delivered when no remote change is left to send.
    Task<Delivery> stageRemote();

    bool hasUndeliveredSecrets() const { return !undelivered.empty(); }
    /// Of the profiles and exits whose ids are given.
    bool hasUndeliveredSecretsAmong(const std::set<UUID>& ids) const;
    bool stageIsPending() const { return stagePending || stagesUnderWay > 0; }
    /// With `holders`, only the secrets of those, and the removals: the helper refuses a secret for a profile that
    /// its configuration does not hold yet, so a new profile's has to wait for the configuration.
    Task<> deliverPending(std::optional<std::set<UUID>> holders = std::nullopt);
    /// The helper has been given everything anew.
    void forgetPending();
    /// The helper may have taken a whole set of secrets other than ours without saying so: each of ours goes to it
    /// again, also when the vault cannot be read now; they wait until it can.
    void noteAllUndelivered();

private:
    ClientContext& client;
    std::set<UUID> lastPushed;
    std::optional<Date> lastPushAt;
    std::set<UUID> undelivered;
    bool stagePending = false;
    int stagesUnderWay = 0;
};

} // namespace nimbrel
