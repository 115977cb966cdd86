/*
 * Starts from the helper's own pools and lifts what limits a single user to the whole, leaving
 * unnamed settings alone.
 */
#include "controls/OnePool.h"

#include <cstdint>

namespace nimbrel::lab {

HelperPools onePoolForAll() {
    HelperPools pools = HelperPools::shared();
    int connections = pools.listener.connections;
    pools.listener = {.backlog = connections,
                      .acceptingThreads = 1,
                      .connections = connections,
                      .keptForRoot = pools.listener.keptForRoot,
                      .perUser = connections,
                      .keptForFewer = 0};
    pools.slots.turnedAwayPerUser = pools.slots.turnedAway;
    pools.connection = {.maxUnsentBytes = SIZE_MAX, .roomStep = HelperPools::longestLine};
    // The peer's uid is ignored, so 0 and 1000 use up the same shares.
    pools.countedAs = [](uid_t) -> uid_t { return 1; };
    return pools;
}

} // namespace nimbrel::lab
