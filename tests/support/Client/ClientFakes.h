#pragma once

#include <deque>

#include "Client/ClientEnvironment.h"
#include "support/Gate.h"

namespace nimbrel::test {

/// Keeps what it is given, as the helper does, and refuses as it does a secret for an id that its configuration does
/// not hold. Requests go by their names on the wire.
class FakeHelper final : public HelperTransport {
public:
    Task<HelperResponse> send(HelperRequest request) override;

    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    NimbrelConfiguration configuration;
    SecretsBundle secrets;
    std::map<UUID, SessionSnapshot> sessions;

    std::vector<std::string> calls;
    std::optional<HelperRequest> lastRequest;
    /// Every request throws "no socket".
    bool down = false;
    /// Given in place of carrying the request out.
    std::map<std::string, HelperResponse> answers;
    /// Hold answers back, after the request has taken effect.
    std::map<std::string, Gate> gates;

private:
    HelperResponse perform(const HelperRequest& request);
    bool belongs(const SecretsChange& change) const;
    EngineSnapshot snapshot();
};

class MemoryVault final : public SecretsVault {
public:
    SecretsBundle read() override;
    void write(const SecretsBundle& secrets) override;

    SecretsBundle stored;
    /// Reads throw "denied", writes "full".
    bool unreadable = false;
    bool unwritable = false;
    /// Both count attempts.
    int reads = 0;
    int writes = 0;
};

class MemoryConfigurationStore final : public ConfigurationStoring {
public:
    ConfigurationLoad load() override { return content; }
    void save(const NimbrelConfiguration& configuration) override;

    const NimbrelConfiguration& saved() const { return std::get<Load::Loaded>(content).configuration; }

    ConfigurationLoad content = Load::Fresh{};
    /// Saves throw "disk full".
    bool unwritable = false;
};

/// Background work that runs on the test's queue, or is held until the test lets it.
class HeldExecutor final : public Executor {
public:
    explicit HeldExecutor(Executor& next) : target(next) {}

    void async(Job job) override { holding ? held.push_back(std::move(job)) : target.async(std::move(job)); }

    void hold() { holding = true; }
    /// Later jobs run; those that are held stay so.
    void letNewcomersPass() { holding = false; }
    void release();

private:
    Executor& target;
    bool holding = false;
    std::deque<Job> held;
};

} // namespace nimbrel::test
