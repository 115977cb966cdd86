/*
 * Asks the configured DNS servers for the addresses of names, one at a time or side by side. A
 * single lookup walks the servers in order, and both group operations build on it. The one with a
 * budget hands its names to detached threads that share a pass object, and returns whatever they
 * have finished when the time is up.
 */
#include "Engine/NameLookups.h"

#include <condition_variable>
#include <system_error>
#include <thread>

#include "Base/Concurrently.h"

namespace nimbrel {
namespace {

/// What the workers of one bounded pass share. They may outlive the caller, who does not wait past its budget.
class BoundedPass {
public:
    // The results are sized from the names member, so it must stay declared before them.
    BoundedPass(NameLookups source, std::vector<DomainName> all)
        : lookups(std::move(source)), names(std::move(all)), results(names.size()) {}

    // Each worker takes the next index until the names run out or the caller has given up.
    void work() {
        std::unique_lock guard(lock);
        while (!abandoned && next < names.size()) {
            std::size_t index = next++;
            // The lookup blocks, so it runs unlocked; otherwise the workers would take turns and
            // the collector could not wake at its deadline. No two workers get the same index.
            guard.unlock();
            auto lookup = lookups.lookupName(names[index]);
            guard.lock();
            results[index] = std::move(lookup);
            if (++finished == names.size()) allFinished.notify_one();
        }
    }

    std::vector<NamedLookup> collect(Seconds budget) {
        std::unique_lock guard(lock);
        allFinished.wait_for(guard, std::chrono::duration<Seconds>(budget), [&] { return finished == names.size(); });
        // Set under the lock, so no worker starts another name after this. A lookup already under
        // way still stores its result, which nobody reads.
        abandoned = true;
        std::vector<NamedLookup> done;
        for (std::size_t index = 0; index < names.size(); ++index) {
            if (results[index]) done.emplace_back(names[index], *results[index]);
        }
        return done;
    }

private:
    const NameLookups lookups;
    const std::vector<DomainName> names;

    std::mutex lock;
    std::condition_variable allFinished;
    std::vector<std::optional<DNSLookup>> results;
    std::size_t next = 0;
    std::size_t finished = 0;
    bool abandoned = false;
};

} // namespace

std::optional<DNSLookup> NameLookups::lookupName(const DomainName& name) const {
    std::optional<DNSLookup> first;
    // With four servers the last is not asked.
    for (std::size_t index = 0; index < std::min(servers.size(), serversTried); ++index) {
        DNSLookup lookup = network->lookupA(name.value(), servers[index], interface, timeout);
        if (lookup.serverAnswered()) return lookup;
        if (!first) first = std::move(lookup);
    }
    return first;
}

std::vector<NamedLookup> NameLookups::lookupAll(const std::vector<DomainName>& names) const {
    constexpr std::size_t width = 64;
    if (servers.empty()) return {};
    // The dereference relies on the check above: with at least one server, a lookup always returns
    // something, even if only a failure.
    auto lookups = mappedConcurrently(names, width, [this](const DomainName& name) { return *lookupName(name); });
    std::vector<NamedLookup> results;
    for (std::size_t index = 0; index < names.size(); ++index) results.emplace_back(names[index], lookups[index]);
    return results;
}

std::vector<NamedLookup> NameLookups::lookupWithin(Seconds budget, std::vector<DomainName> names,
                                                   std::size_t width) const {
    if (servers.empty()) return {};
    // Counted before the names are moved into the pass.
    std::size_t workers = std::min(width, names.size());
    auto pass = std::make_shared<BoundedPass>(*this, std::move(names));
    std::size_t started = 0;
    try {
        // Each thread holds its own share of the pass, which therefore lives until the last worker
        // ends, even long after the caller has returned.
        for (; started < workers; ++started) std::thread([pass] { pass->work(); }).detach();
    } catch (const std::system_error&) {
        // The system has no more threads to give: those started do the work, and without one, none is done in time.
        if (started == 0) return {};
    }
    return pass->collect(budget);
}

} // namespace nimbrel
