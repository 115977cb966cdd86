/*
 * Moves a program into the lab, runs shell scripts and waits for conditions by polling.
 */
#include "support/Lab/Lab.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "Base/Clock.h"
#include "Base/Text.h"

namespace nimbrel::test {

void enterLab() {
    if (std::getenv("NIMBREL_LAB")) return;
    ::setenv("NIMBREL_BUILD", NIMBREL_BUILD_DIR, 1);
    const char* enter = NIMBREL_SOURCE_DIR "/tests/lab/enter";
    ::execl(enter, enter, std::filesystem::read_symlink("/proc/self/exe").c_str(), nullptr);
    // A successful `execl` replaces the process, so this is reached when it failed, with its
    // reason in `errno`.
    throw std::system_error(errno, std::generic_category(), enter);
}

std::string shell(const std::string& script) {
    // With `set -e` the script stops at its first failing command, and that status comes back
    // through `pclose`. Standard error is not captured.
    FILE* pipe = ::popen(("set -e\n" + script).c_str(), "re");
    if (!pipe) throw std::runtime_error("cannot run: " + script);
    std::string output;
    for (int byte = 0; (byte = std::fgetc(pipe)) != EOF;) output += static_cast<char>(byte);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + script + "\n" + output);
    return Text::trimWhitespace(output);
}

bool eventually(const std::function<bool()>& condition, Seconds limit) {
    Deadline deadline(limit);
    // The condition is tested before the deadline, so it gets one try even with a limit of zero.
    while (!condition()) {
        if (deadline.expired()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace nimbrel::test
