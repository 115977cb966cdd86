// A watchdog tick that finds a country's routes in order, on the real kernel with both kinds of session up.

#include <future>

#include "Base/ScopeExit.h"
#include "Base/ThreadPool.h"
#include "Base/ThreadQueue.h"
#include "Engine/TunnelEngine.h"
#include "Figures.h"
#include "IPC/HelperCoding.h"
#include "Logging/LogCenter.h"
#include "Platform/Linux/LinuxEnvironment.h"
#include "support/Lab/Lab.h"

using namespace nimbrel;

namespace {

constexpr std::uint32_t routeCount = 20'000;
// Odd, so the median is a real middle sample; measure() also stores this many listings.
constexpr int rounds = 31;

void require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

/// Calls `start` with a completion, and waits for that.
template <class Start>
void await(Start start) {
    // Shared with the completion, so the promise is still there if the waiting thread returns and
    // leaves while set_value() is finishing.
    auto done = std::make_shared<std::promise<void>>();
    start([done] { done->set_value(); });
    done->get_future().wait();
}

// Sends one request and blocks until its response. `ok` can be captured by reference because it is
// written before done(), and await() does not return earlier.
void order(TunnelEngine& engine, HelperRequest request) {
    bool ok = false;
    await([&](Job done) {
        engine.perform(std::move(request), [&ok, done](const HelperResponse& response) {
            ok = std::holds_alternative<Response::Ok>(response);
            done();
        });
    });
    require(ok, "a request was refused");
}

void connect(TunnelEngine& engine) {
    auto configuration = HelperCoding::decode<NimbrelConfiguration>(test::shell("cat /run/lab/configuration.json"));
    // A long period keeps the watchdog's own rounds from mixing with the ones that measure() asks
    // for.
    configuration.watchdog.periodSeconds = 300;
    for (std::uint32_t index = 0; index < routeCount; ++index) {
        IPv4Address address(IPv4Address(46, 0, 0, 0).value + index * 512);
        configuration.directList.addresses.push_back(IPv4Network::containing(address, 24).cidr());
    }
    order(engine, Request::ReplaceAll{configuration,
                                      HelperCoding::decode<SecretsBundle>(test::shell("cat /run/lab/secrets.json"))});
    for (UUID id : {configuration.profiles.front().id, configuration.exits.front().id}) {
        // One session at a time: the exit is enabled after the profile has connected.
        order(engine, Request::SetEnabled{id, true});
        require(test::eventually([&] { return engine.snapshot().session(id)->status == ConnectionStatus::connected; }),
                "a session did not connect");
    }
    // More than 20,000 lines means that the direct routes are in the kernel beside the others, so
    // the ticks have the full table to check.
    test::shell(fmt::format("test $(ip route show | wc -l) -gt {}", routeCount));
}

void measure(TunnelEngine& engine, std::string_view what) {
    // The inode changes when a file is replaced and the time when it is written in place, so
    // comparing this text before and after shows either.
    auto storedFiles = [] {
        return test::shell("stat -c '%i %y' /var/lib/nimbrel/state.json /var/lib/nimbrel/ledger.json");
    };
    std::string before = storedFiles();
    std::vector<Seconds> listings;
    // Every round times a listing and then a tick, so both medians come from the same stretch of
    // time. If ip needs 12 ms with the shell and the shell alone 2 ms, the listing counts as 10
    // ms.
    double tick = bench::median(rounds, [&] {
        // The shell's own start is not counted against the reference.
        listings.push_back(bench::timed([] { test::shell("ip route show >/dev/null"); }) -
                           bench::timed([] { test::shell(":"); }));
        // The time runs until the checks report that they are done, not just until they are
        // queued.
        return bench::timed([&] { await([&](Job done) { engine.runChecksNow(std::move(done)); }); });
    });
    require(storedFiles() == before, "a tick wrote the state or the ledger");
    double listing = bench::median(rounds, [each = listings.begin()]() mutable { return *each++; });
    // With a listing of 10 ms, a tick may take up to 30 ms.
    bench::report({what, tick * 1000, "ip route show", listing * 1000, "ms", bench::Bound::atMost, 3});
}

} // namespace

int main() {
    test::enterLab();
    test::shell(R"(cmake --install "$NIMBREL_BUILD" >/dev/null; start-resolved; start-peers)");
    // As the helper does, while this process has one thread: the tunnel programs start through the launcher.
    const EnginePaths& paths = EnginePaths::onLinux();
    auto launcher =
        std::make_shared<PrivilegedLauncherClient>(PrivilegedLauncher::fork(PrivilegedLauncher::helpersSetup(paths)));

    ThreadPool background;
    ThreadQueue queue("engine");
    LogCenter logs("/run/lab", Clock::system(), TimeZone::utc());
    TunnelEngine engine(makeLinuxEnvironment(background, paths, ProtectionAcrossRestart::released, launcher), logs,
                        "bench", queue);
    // Declared after the engine, so it runs before the engine is destroyed, also when a check
    // throws. The engine shuts down first, while its queue still runs, and the queue stops after
    // that.
    ScopeExit stop([&] {
        await([&](Job done) { engine.shutdown(std::move(done)); });
        queue.stop();
    });
    engine.start();
    connect(engine);
    measure(engine, "A watchdog tick over 20,000 routes, both kinds of session up");
}
