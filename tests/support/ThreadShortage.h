#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

namespace nimbrel::test {

/// Runs the body in a child process that the system gives no new thread, and tells whether it returned true. Nothing
/// when no such process can be made here.
inline std::optional<bool> holdsWithoutThreads(const std::function<bool()>& body) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // ThreadSanitizer ends a child of a process with threads as soon as that child starts one.
    return std::nullopt;
#endif
#endif
    constexpr int unable = 2;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // The limit binds no one with root's rights, so the child gives them up first.
        const rlimit none{0, 0};
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(unable);
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(unable);
        try {
            std::thread([] {}).join();
            ::_exit(unable);
        } catch (const std::system_error&) {
            // As intended.
        }
        try {
            ::_exit(body() ? 0 : 1);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == unable) return std::nullopt;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace nimbrel::test
