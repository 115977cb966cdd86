#include "Forwarder/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>

#include "Platform/ChildProcessRights.h"

namespace nimbrel {
namespace {

/// For the clients' connections, theirs upstream and the rest of the process.
constexpr long reservedDescriptors = 1024;
/// A query asks a single server three times, at most from a socket of its own each time; three servers take more,
/// but seldom all at once.
constexpr long socketsPerQuery = 4;
constexpr long fewestQueries = 64;
constexpr long mostQueries = 8192;

} // namespace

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

int queriesWithinDescriptorLimit() {
    rlimit limit{};
    long available = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(limit.rlim_cur)
                         : relayDescriptors;
    return static_cast<int>(
        std::clamp((available - reservedDescriptors) / socketsPerQuery, fewestQueries, mostQueries));
}

} // namespace nimbrel
