#pragma once

// Every figure is measured beside its reference in the same run and printed as one row of a Markdown table, which
// scripts/bench puts together.

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "Base/Clock.h"

namespace nimbrel::bench {

template <class Work>
Seconds timed(Work&& work) {
    Seconds start = Clock::system().uptime();
    work();
    return Clock::system().uptime() - start;
}

/// The median of what `measure` returns.
template <class Measure>
double median(int rounds, Measure&& measure) {
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) samples.push_back(measure());
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

enum class Bound { atMost, atLeast };

struct Comparison {
    std::string_view what;
    double measured;
    std::string_view referenceName;
    double reference;
    std::string_view unit;
    Bound bound;
    /// For `measured / reference`.
    double target;
};

inline void report(const Comparison& row) {
    double ratio = row.measured / row.reference;
    bool atMost = row.bound == Bound::atMost;
    bool met = atMost ? ratio <= row.target : ratio >= row.target;
    fmt::print("| {} | {:.1f} {} | {}: {:.1f} {} | {:.2f} | {} {} | {} |\n", row.what, row.measured, row.unit,
               row.referenceName, row.reference, row.unit, ratio, atMost ? "≤" : "≥", row.target,
               met ? "met" : "**missed**");
}

/// A figure that has no target.
inline void report(std::string_view what, double measured, std::string_view unit) {
    fmt::print("| {} | {:.1f} {} | | | | |\n", what, measured, unit);
}

} // namespace nimbrel::bench
