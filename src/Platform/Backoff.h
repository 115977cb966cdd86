#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "Base/Date.h"

/// When a session that failed is started again.
namespace nimbrel::Backoff {

inline constexpr std::array<Seconds, 5> schedule = {2, 5, 15, 30, 60};
/// Connected this long, a close by the gateway no longer counts as a repeated one.
inline constexpr Seconds stableAfter = 60;
/// The shortest delay after the gateway displaced the session.
inline constexpr Seconds afterDisplacement = 8;
/// The shortest delay after another close by a gateway that admits one device at a time.
inline constexpr Seconds singleDeviceGrace = 15;
/// This soon after the first login, a close by the gateway is a displacement.
inline constexpr Seconds takeoverAftershock = 20;

constexpr Seconds delay(std::int64_t afterAttempts) {
    return schedule[static_cast<std::size_t>(std::clamp<std::int64_t>(afterAttempts, 0, schedule.size() - 1))];
}

} // namespace nimbrel::Backoff
