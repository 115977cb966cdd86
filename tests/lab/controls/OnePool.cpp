#include "controls/OnePool.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace nimbrel {

namespace lab {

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
    pools.countedAs = [](uid_t) -> uid_t { return 1; };
    return pools;
}

} // namespace lab

/// A scenario sets NIMBREL_TEST_ONE_POOL=1 in the helper's environment to show what its flood does without the shares.
HelperPools makeHelperPools() {
    const char* asked = std::getenv("NIMBREL_TEST_ONE_POOL");
    return asked && std::string_view(asked) == "1" ? lab::onePoolForAll() : HelperPools::shared();
}

} // namespace nimbrel
