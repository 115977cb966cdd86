#pragma once

#include <algorithm>
#include <csignal>
#include <system_error>

#include "Base/Collections.h"
#include "Platform/ProcessInspecting.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel::test {

/// A program that the test speaks for. The handlers run on the test's own thread.
class FakeProgram final : public ManagedProcess {
public:
    FakeProgram(int id, LaunchRequest launched, LineHandler lineHandler, ExitHandler exitHandler)
        : request(std::move(launched)), pid(id), onLine(std::move(lineHandler)), onExit(std::move(exitHandler)) {}

    void print(const std::string& line) { onLine(line); }
    void exit(int status) {
        if (std::exchange(running, false)) onExit(status);
    }

    int processIdentifier() const override { return pid; }
    bool isRunning() const override { return running; }
    void terminate() override {
        wasTerminated |= running;
        if (exitsOnTerminate) exit(0);
    }
    void forceKill() override {
        wasKilled |= running;
        exit(128 + SIGKILL);
    }

    const LaunchRequest request;
    bool exitsOnTerminate = true;
    bool wasTerminated = false;
    bool wasKilled = false;

private:
    int pid;
    LineHandler onLine;
    ExitHandler onExit;
    bool running = true;
};

class FakeLauncher final : public ProcessLaunching {
public:
    std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, LineHandler onLine,
                                           ExitHandler onExit) override {
        if (failsWith != 0) throw std::system_error(failsWith, std::generic_category());
        const int pid = 1000 + static_cast<int>(programs.size());
        return programs.emplace_back(std::make_shared<FakeProgram>(pid, request, std::move(onLine), std::move(onExit)));
    }

    FakeProgram& last() { return *programs.at(programs.size() - 1); }
    auto runningCount() const { return std::ranges::count_if(programs, &FakeProgram::isRunning); }

    /// In the order of their launch.
    std::vector<std::shared_ptr<FakeProgram>> programs;
    /// An errno value with which every launch fails.
    int failsWith = 0;
};

class FakeProcessInspector final : public ProcessInspecting {
public:
    bool terminateLeftover(int pid, const std::vector<std::string>& expectedNames) override {
        const std::string* name = valueAt(running, pid);
        return name && contains(expectedNames, *name) && running.erase(pid) != 0;
    }

    std::vector<int> orphansOf(const std::vector<std::string>& programPaths) override {
        std::vector<int> found;
        for (const auto& [pid, path] : orphanPaths) {
            if (contains(programPaths, path)) found.push_back(pid);
        }
        return found;
    }

    /// The name of the program behind each process id. A terminated one leaves.
    std::map<int, std::string> running;
    /// The path of each process whose parent has ended.
    std::map<int, std::string> orphanPaths;
};

} // namespace nimbrel::test
