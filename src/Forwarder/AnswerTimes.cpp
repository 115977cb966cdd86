#include "Forwarder/AnswerTimes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace nimbrel {

// The gains of TCP's retransmission timer (RFC 6298): an eighth of each difference for the time, a quarter for its
// deviation, and a first answer taken as the time with half of it as the deviation.
void AnswerTimer::learn(Seconds took) {
    if (!std::exchange(learned, true)) {
        smoothed = took;
        deviation = took / 2;
        return;
    }
    deviation += (std::abs(took - smoothed) - deviation) / 4;
    smoothed += (took - smoothed) / 8;
}

Seconds AnswerTimer::patience(Seconds floor, Seconds ceiling) const {
    return std::clamp(smoothed + std::max(4 * deviation, smoothed / 4), floor, ceiling);
}

ZoneAnswerTimes::Zone ZoneAnswerTimes::of(std::string_view name) {
    if (auto dot = name.find('.'); dot != std::string_view::npos && dot + 1 < name.size()) {
        name.remove_prefix(dot + 1);
    }
    Zone zone = std::hash<std::string_view>{}(name);
    return zone == none ? none + 1 : zone;
}

const AnswerTimer* ZoneAnswerTimes::find(Zone zone) const {
    if (zone == none) return nullptr;
    const Entry& entry = entries[zone % size];
    return entry.zone == zone ? &entry.timer : nullptr;
}

void ZoneAnswerTimes::learn(Zone zone, Seconds took) {
    if (zone == none) return;
    Entry& entry = entries[zone % size];
    if (entry.zone != zone) entry = {.zone = zone};
    entry.timer.learn(took);
}

bool UnansweredZones::contains(Zone zone) const {
    return zone != ZoneAnswerTimes::none && entries[zone % size] == zone;
}

void UnansweredZones::add(Zone zone) {
    if (zone != ZoneAnswerTimes::none) entries[zone % size] = zone;
}

void UnansweredZones::remove(Zone zone) {
    if (contains(zone)) entries[zone % size] = ZoneAnswerTimes::none;
}

} // namespace nimbrel
