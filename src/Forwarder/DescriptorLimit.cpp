#include "Forwarder/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>

#include "Platform/ChildProcessRights.h"

namespace nimbrel {

void raiseDescriptorLimit(long wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t raised = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                    : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
    if (raised <= limit.rlim_cur) return;
    // The programs that it starts keep the limit that it was given: select() in one of them could not take the
    // higher numbers.
    ProcessRights::setProgramsDescriptorLimit(limit);
    limit.rlim_cur = raised;
    // Failing leaves the limit as it was, and the relay then ends its oldest queries sooner.
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace nimbrel
