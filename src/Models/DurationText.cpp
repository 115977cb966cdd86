#include "Models/DurationText.h"

#include <fmt/format.h>

#include <algorithm>

#include "Localization/L10n.h"

namespace nimbrel::DurationText {
namespace {

constexpr std::int64_t minute = 60;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

std::int64_t wholeSeconds(Seconds time) {
    return time > 0 ? static_cast<std::int64_t>(std::min(time, 1e18)) : 0;
}

} // namespace

std::string clock(Seconds time) {
    std::int64_t whole = wholeSeconds(time);
    if (whole < hour) return fmt::format("{}:{:02}", whole / minute, whole % minute);
    return fmt::format("{}:{:02}:{:02}", whole / hour, whole % hour / minute, whole % minute);
}

std::string format(Seconds time) {
    std::int64_t whole = wholeSeconds(time);
    if (whole < minute) return tr("меньше минуты");
    if (whole < hour) return tr("%@ мин", whole / minute);
    if (whole < day) return tr("%@ ч %@ мин", whole / hour, fmt::format("{:02}", whole % hour / minute));
    return tr("%@ д %@ ч", whole / day, whole % day / hour);
}

} // namespace nimbrel::DurationText
