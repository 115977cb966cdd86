#pragma once

#include <sys/types.h>

#include "Base/TestControl.h"

namespace nimbrel {

/// For the lab's controls only, and never in a release build: the pools that clients fill are one for everyone,
/// as they were before they were shared by user, so that a scenario can show what its flood does without the shares.
inline bool poolsAreOneForAll() {
    static const bool on = testControlIsOn("NIMBREL_TEST_ONE_POOL");
    return on;
}

/// The user as the pools count it.
inline uid_t poolUser(uid_t user) {
    return poolsAreOneForAll() ? 1 : user;
}

} // namespace nimbrel
