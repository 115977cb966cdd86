/*
 * Gives a fake Mac its first routes and passes its parts to an engine. They are shared pointers,
 * so what the engine changes stays visible in the machine.
 */
#include "support/Platform/FakeMachine.h"

namespace nimbrel::test {

FakeMachine::FakeMachine() {
    routes->put(route("0.0.0.0/0", "192.168.1.1"));
    routes->put(route("192.168.1.0/24", "en0"));
}

EngineEnvironment FakeMachine::environment(const Clock& clock) const {
    // The clock is passed by address and must outlive the environment.
    return {
        .routes = routes,
        .network = network,
        .processes = processes,
        .files = files,
        .commands = commands,
        .sockets = sockets,
        .settings = settings,
        .paths = paths,
        .clock = &clock,
        .processInspector = processInspector,
        .power = std::make_shared<ClockWakeDetector>(clock),
        .splitDNS = splitDNS,
        .connectionReset = connectionReset,
        .fence = fence,
        .texts = PlatformTexts::macOS,
        .timeZone = TimeZone::utc(),
    };
}

} // namespace nimbrel::test
