#include "Engine/Exit/PathMTUSearch.h"

namespace nimbrel {
namespace {

constexpr Seconds replyLimit = 1;
/// One lost ping must not pass for a narrow path.
constexpr int pingsPerSize = 2;

} // namespace

PathMTUSearch::Result PathMTUSearch::run() const {
    if (auto limit = outside ? largestFitting(*outside, smallestMTU + overhead) : std::nullopt) {
        return {.limit = limit, .tunnelMTU = *limit - overhead};
    }
    for (const Probe& probe : inside) {
        if (auto size = largestFitting(probe, smallestMTU)) return {.tunnelMTU = size, .insideTarget = probe.target};
    }
    return {};
}

std::optional<int> PathMTUSearch::largestFitting(const Probe& probe, int floor) const {
    auto fits = [&](int size) {
        for (int ping = 0; ping < pingsPerSize; ++ping) {
            if (network->pingFits(probe.target, size, probe.interface, replyLimit)) return true;
        }
        return false;
    };
    if (fits(probe.ceiling)) return probe.ceiling;
    if (!fits(floor)) return std::nullopt;

    int largest = floor;
    for (int tooLarge = probe.ceiling; tooLarge - largest > 1;) {
        int size = (largest + tooLarge) / 2;
        (fits(size) ? largest : tooLarge) = size;
    }
    // A path that died during the search is not a narrow one.
    return fits(largest) ? std::optional(largest) : std::nullopt;
}

} // namespace nimbrel
