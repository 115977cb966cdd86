#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Base/Date.h"

namespace nimbrel {

/// How long an upstream takes to answer, learned as a retransmission timer learns it: a smoothed time and how far
/// the answers stray from it.
class AnswerTimer {
public:
    void learn(Seconds took);
    bool hasLearned() const { return learned; }
    /// The smoothed time and four deviations, within `floor` and `ceiling`. Answers that keep to their time leave
    /// still a quarter of it to spare, for a steady slow server is not answering to the microsecond.
    Seconds patience(Seconds floor, Seconds ceiling) const;

private:
    Seconds smoothed = 0;
    Seconds deviation = 0;
    bool learned = false;
};

/// The answer times of the zones answered lately, each under its own timer, so that a zone that its server answers
/// slowly but steadily is not judged by the others' quick answers. The table has a fixed size and no lock; a zone
/// whose place another takes is as one never answered.
class ZoneAnswerTimes {
public:
    /// A zone as a number; `none` where the work is no query.
    using Zone = std::uint64_t;
    static constexpr Zone none = 0;

    /// The zone of a normalized name: its parent, under which a server mostly answers alike; a name of one label is
    /// its own.
    static Zone of(std::string_view name);

    /// Nothing for a zone not answered lately.
    const AnswerTimer* find(Zone zone) const;
    void learn(Zone zone, Seconds took);

private:
    struct Entry {
        Zone zone = none;
        AnswerTimer timer;
    };
    static constexpr std::size_t size = 1024;

    std::array<Entry, size> entries{};
};

/// Zones met lately whose work found no answer in time, in a table of a fixed size and without a lock: a zone whose
/// place another takes is as one never met.
class UnansweredZones {
public:
    using Zone = ZoneAnswerTimes::Zone;

    bool contains(Zone zone) const;
    void add(Zone zone);
    void remove(Zone zone);

private:
    static constexpr std::size_t size = 1024;

    std::array<Zone, size> entries{};
};

} // namespace nimbrel
