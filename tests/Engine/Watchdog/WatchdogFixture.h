/*
 * Gives the watchdog tests a configured engine whose passes run when a test calls tick() or
 * monitor(). Both first discard older records and then return those of their own pass as text,
 * through a shared position in the engine's record list.
 */
#pragma once

#include "Engine/Watchdog/Watchdog.h"
#include "support/Engine/EngineFixture.h"

namespace nimbrel::test {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::Optional;
using testing::StartsWith;

/// The timers stand still, so that the test says when the watchdog looks. It speaks English.
class WatchdogFixture : public EngineFixture {
public:
    using enum ConnectionStatus;
    using Lines = std::vector<std::string>;

    WatchdogFixture() {
        // The expected texts are English, so the language is set before anything is logged.
        L10n::setCurrent(AppLanguage::en);
        configuration.directList = {{"77.88.0.0/18"}, {"direct.example"}};
        machine.network->names = {{"corp1.example", {ip("10.77.0.1")}}, {"direct.example", {ip("77.99.0.1")}}};
    }

    void apply() {
        configure(configuration);
        // Has to follow configure(), which starts the timers.
        inside().watchdog.stopTimers();
    }

    /// Leaves both sessions healthy, and their first records behind.
    void connectBoth() {
        apply();
        connectExit();
        connectInternal();
        tick();
    }

    /// The failures that the tick logs.
    Lines tick() {
        // Records left from before would otherwise be mistaken for results of this tick.
        takeRecords();
        inside().watchdog.tick();
        queue.runPending();
        return takeFailures();
    }

    /// Every record of the pass.
    Lines monitor() {
        takeRecords();
        // Leaves the queue alone, so work that the pass puts off is still pending when a test
        // looks.
        inside().watchdog.monitor(Refresh::whenDue);
        return mapped(takeRecords(), line);
    }

    Lines takeFailures() {
        // Consumes the successful records as well; a later takeRecords() will not return them.
        return mapped(filtered(takeRecords(), [](const WatchdogRecord& record) { return !record.ok; }), line);
    }

    std::vector<WatchdogRecord> takeRecords() {
        auto records = watchdogRecords();
        // Starts at the old position and moves it to the present end in one step, so each record
        // is handed out once. This relies on the list only growing.
        return {records.begin() + std::exchange(recordsTaken, std::ssize(records)), records.end()};
    }

    void refuseRoutesTo(const std::string& target) {
        // Refuses additions whose description ends with the target; deletions go through. The
        // target is captured by value because the fault outlives this call.
        machine.routes->fault = [target](FakeRoutes::Change change, const RouteSpec& spec) {
            bool refused = change == FakeRoutes::Change::add && spec.description().ends_with(target);
            return refused ? std::optional<std::string>("refused") : std::nullopt;
        };
    }

    std::string pathTo(std::string_view address) const { return machine.routes->pathTo(address); }
    // Counts programs that have ended too, so a restart raises it by one.
    std::size_t launches() const { return machine.processes->programs.size(); }
    // Edits the test's copy; the engine sees them with the next apply() or configure().
    InternalProfile& office() { return configuration.profiles.front(); }

    NimbrelConfiguration configuration = sampleConfiguration();

    static std::string line(const WatchdogRecord& record) { return record.result + " | " + record.action; }

private:
    std::ptrdiff_t recordsTaken = 0;
};

} // namespace nimbrel::test
