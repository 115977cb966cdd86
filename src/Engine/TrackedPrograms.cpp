#include "Engine/TrackedPrograms.h"

#include <set>
#include <thread>

#include "Engine/LedgerFile.h"
#include "Engine/Scheduler.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel {

void TrackedPrograms::track(std::shared_ptr<ManagedProcess> program) {
    programs.push_back(std::move(program));
    record();
}

void TrackedPrograms::untrackFinished() {
    if (std::erase_if(programs, std::not_fn(&ManagedProcess::isRunning)) > 0) record();
}

void TrackedPrograms::awaitEnd() {
    constexpr int polls = 30;
    constexpr Seconds pollInterval = 0.1;
    for (int poll = 0; poll < polls && std::ranges::any_of(programs, &ManagedProcess::isRunning); ++poll) {
        std::this_thread::sleep_for(std::chrono::duration<Seconds>(pollInterval * engine.scheduler.delayScale));
    }
    for (const auto& program : programs) {
        if (program->isRunning()) program->forceKill();
    }
}

void TrackedPrograms::endAll() {
    for (const auto& program : programs) {
        if (program->isRunning()) program->terminate();
    }
    awaitEnd();
}

void TrackedPrograms::record() {
    std::set<std::int32_t> ids;
    for (const auto& program : programs) {
        if (program->processIdentifier() > 0) ids.insert(program->processIdentifier());
    }
    engine.ledger.contents().processes.assign(ids.begin(), ids.end());
    engine.ledger.saveLedger();
}

} // namespace nimbrel
