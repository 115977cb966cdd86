#include "Platform/Linux/LinuxProcessInspector.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include "Base/FileDescriptor.h"
#include "Base/Text.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

std::optional<int> processID(const std::string& name) {
    auto pid = Text::parseInteger(name);
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*pid);
}

/// Empty when the process has gone meanwhile: its files then fail to open, or to read with ESRCH once open.
std::string contents(const std::filesystem::path& file) {
    FileDescriptor stream(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stream) return {};
    return DescriptorIO::readAll(stream.get()).value_or("");
}

/// The name in parentheses may hold anything, so the fields are counted from its end: state, then the parent.
std::optional<int> parentOf(const std::string& stat) {
    std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    auto fields = Text::splitNonEmpty(std::string_view(stat).substr(nameEnd + 1), ' ');
    return fields.size() < 2 ? std::nullopt : processID(fields[1]);
}

} // namespace

LinuxProcessInspector::LinuxProcessInspector(std::shared_ptr<CommandRunning> runner, std::string procDirectory)
    // Asked to end, an orphaned openfortivpn would log out at a gateway that must not be reached without the exit.
    : signals(std::move(runner), "KILL"), proc(std::move(procDirectory)) {}

bool LinuxProcessInspector::terminateLeftover(int pid, const std::vector<std::string>& expectedNames) {
    return signals.terminateLeftover(pid, expectedNames);
}

std::vector<int> LinuxProcessInspector::orphansOf(const std::vector<std::string>& programPaths) {
    std::vector<int> orphans;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
        auto pid = processID(entry.path().filename().string());
        if (!pid || parentOf(contents(entry.path() / "stat")) != 1) continue;
        std::string commandLine = contents(entry.path() / "cmdline");
        std::string program = commandLine.substr(0, commandLine.find('\0'));
        if (std::ranges::find(programPaths, program) != programPaths.end()) orphans.push_back(*pid);
    }
    std::ranges::sort(orphans);
    return orphans;
}

} // namespace nimbrel
