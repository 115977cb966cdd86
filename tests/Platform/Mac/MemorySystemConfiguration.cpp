/*
 * Keeps a dynamic store and a set of network preferences in memory and hands out handles to them.
 * Store handles read the shared map and enter themselves in a list, through which a notification
 * reaches their watchers. Preference handles edit a private draft that replaces the shared
 * services only on a commit under the lock. Tests steer failures by naming the step that should
 * fail.
 */
#include "MemorySystemConfiguration.h"

#include <regex.h>

namespace nimbrel::test {
namespace {

// The pattern must cover the whole key, not just a part of it. One that does not compile matches
// nothing.
bool matches(const std::string& pattern, const std::string& key) {
    regex_t compiled;
    if (regcomp(&compiled, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool found = regexec(&compiled, key.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

} // namespace

class MemorySystemConfiguration::StoreHandle final : public DynamicStore {
public:
    explicit StoreHandle(MemorySystemConfiguration& owner) : system(owner) { system.storeHandles.push_back(this); }
    // Leaves the list on destruction, so a notification cannot reach a handle that is gone.
    ~StoreHandle() override { system.storeHandles.remove(this); }

    Properties properties(const std::string& key) override {
        // Looks before reading, since indexing the map would insert a missing key and keys() would
        // then list it.
        return system.store.contains(key) ? system.store.at(key) : Properties();
    }

    std::vector<std::string> keys(const std::string& pattern) override {
        return filtered(mapped(system.store, [](const auto& entry) { return entry.first; }),
                        [&](const std::string& key) { return matches(pattern, key); });
    }

    void watch(const std::vector<std::string>& patterns, SerialQueue& queue, Job onChange) override {
        // Patterns and job are copied but the queue is held by reference, so it must outlive the
        // watch. A key that fits several patterns still queues one job.
        changed = [=, &queue](const std::string& key) {
            if (findIf(patterns, [&](const std::string& pattern) { return matches(pattern, key); }))
                queue.async(onChange);
        };
    }

    std::function<void(const std::string& key)> changed = [](const std::string&) {};

private:
    MemorySystemConfiguration& system;
};

class MemorySystemConfiguration::PreferencesHandle final : public NetworkPreferences {
public:
    explicit PreferencesHandle(MemorySystemConfiguration& owner) : system(owner) {}

    std::optional<std::vector<Service>> currentSet() override { return draft; }

    bool setProtocol(const std::string& serviceID, ProtocolType type, const Protocol& protocol) override {
        findIf(draft, [&](const Service& service) { return service.id == serviceID; })->protocols[type] = protocol;
        return true;
    }

    // A failing step is tested first, so it leaves the flag alone. Otherwise the exchange takes
    // the lock, or returns false if it was already held.
    bool lock() override { return system.failingStep != "lock" && !std::exchange(system.isLocked, true); }
    void unlock() override { system.isLocked = false; }
    bool apply() override { return system.failingStep != "apply"; }

    bool commit() override {
        // Two handles opened at count 0 cannot both commit: the first raises it to 1, and the
        // second still holds 0 and is refused.
        if (system.failingStep == "commit" || !system.isLocked || system.commitCount != commitsSeen) return false;
        system.services = draft;
        ++system.commitCount;
        return true;
    }

private:
    MemorySystemConfiguration& system;
    // Copied when the handle opens. The reference above must stay declared first, because this and
    // the next member are initialised from it.
    std::vector<Service> draft = system.services;
    int commitsSeen = system.commitCount;
};

std::unique_ptr<DynamicStore> MemorySystemConfiguration::openStore(const std::string&) {
    return failingStep == "open" ? nullptr : std::make_unique<StoreHandle>(*this);
}

std::unique_ptr<NetworkPreferences> MemorySystemConfiguration::openPreferences(const std::string&) {
    return failingStep == "open" ? nullptr : std::make_unique<PreferencesHandle>(*this);
}

void MemorySystemConfiguration::notify(const std::string& key) {
    for (StoreHandle* handle : storeHandles) handle->changed(key);
}

} // namespace nimbrel::test
