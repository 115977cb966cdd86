#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

using Seconds = double;

/// A moment on the wall clock. A double, because year 1 and far deadlines overflow nanosecond clocks.
struct Date {
    Seconds since1970 = 0;

    static constexpr Date distantPast() { return {-62135769600.0}; }
    static constexpr Date startOf2001() { return {978307200.0}; }

    /// RFC 3339, with or without a fraction of a second.
    static std::optional<Date> parseISO8601(std::string_view text);
    /// RFC 3339 in UTC; a fraction of a second is dropped.
    std::string iso8601() const;

    auto operator<=>(const Date&) const = default;
    friend constexpr Date operator+(Date date, Seconds step) { return {date.since1970 + step}; }
    friend constexpr Date operator-(Date date, Seconds step) { return {date.since1970 - step}; }
    friend constexpr Seconds operator-(Date later, Date earlier) { return later.since1970 - earlier.since1970; }
};

/// What a Gregorian calendar and a clock on the wall show.
struct CivilTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const CivilTime&) const = default;
};

class TimeZone {
public:
    static TimeZone system() { return TimeZone(std::nullopt); }
    static TimeZone utc() { return TimeZone(0); }
    static TimeZone fixed(int secondsEastOfUTC) { return TimeZone(secondsEastOfUTC); }

    /// Dates outside the years 0 to 9999 read as the nearest date inside.
    CivilTime civilTime(Date date) const;
    /// Nothing for a day or a time of day that does not exist.
    std::optional<Date> date(const CivilTime& time) const;

private:
    explicit TimeZone(std::optional<int> offset) : fixedOffset(offset) {}
    Seconds offsetAt(Date date) const;

    std::optional<int> fixedOffset;
};

} // namespace nimbrel
