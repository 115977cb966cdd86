#include "Engine/Exit/PathMTUSearch.h"

namespace nimbrel {
namespace {

constexpr Seconds replyLimit = 1;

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
    auto answered = [&](int size) { return network->pingFits(probe.target, size, probe.interface, replyLimit); };
    // One lost ping must not pass for a narrow path.
    auto fits = [&](int size) { return answered(size) || answered(size); };
    if (fits(probe.ceiling)) return probe.ceiling;
    if (!fits(floor)) return std::nullopt;

    int largest = floor;
    for (int tooLarge = probe.ceiling; tooLarge - largest > 1;) {
        int size = (largest + tooLarge) / 2;
        (fits(size) ? largest : tooLarge) = size;
    }
    // Nor must a path that died during the search.
    return fits(largest) ? std::optional(largest) : std::nullopt;
}

} // namespace nimbrel
