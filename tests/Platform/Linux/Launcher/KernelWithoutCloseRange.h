#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace nimbrel::test {

/// From its construction on, close_range() fails with ENOSYS in this thread, the threads and processes that it starts
/// later and their programs, as on a kernel before 5.9. For the rest of the test's process: the filter cannot be
/// lifted.
struct KernelWithoutCloseRange {
    explicit KernelWithoutCloseRange(bool refused) {
        if (!refused) return;
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            throw std::runtime_error("no seccomp filter");
        }
        if (::syscall(SYS_close_range, 1000, 1000, 0) == 0 || errno != ENOSYS) throw std::runtime_error("close_range");
    }
};

} // namespace nimbrel::test
