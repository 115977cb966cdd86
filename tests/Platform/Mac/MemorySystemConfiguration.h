#pragma once

#include <list>

#include "Platform/Mac/SystemConfiguration.h"

namespace nimbrel::test {

/// The dynamic store and the preferences of a Mac, in memory. Outlives its handles.
class MemorySystemConfiguration final : public SystemConfiguration {
public:
    std::unique_ptr<DynamicStore> openStore(const std::string& client) override;
    std::unique_ptr<NetworkPreferences> openPreferences(const std::string& client) override;
    std::optional<Properties> effectiveProxies() override { return proxies; }

    /// Tells those who watch the key.
    void notify(const std::string& key);

    std::map<std::string, Properties> store;
    std::vector<NetworkPreferences::Service> services;
    std::optional<Properties> proxies;
    /// A handle cannot commit once this has moved.
    int commitCount = 0;
    bool isLocked = false;
    /// "open", "lock", "commit" or "apply".
    std::string failingStep;

private:
    class StoreHandle;
    class PreferencesHandle;

    std::list<StoreHandle*> storeHandles;
};

} // namespace nimbrel::test
