#include "Base/Date.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Base/Text.h"

namespace nimbrel {
namespace {

constexpr Seconds startOfYear0 = -62167219200.0;
constexpr Seconds endOfYear9999 = 253402300799.0;

std::time_t wholeSeconds(Seconds since1970) {
    if (std::isnan(since1970)) return 0;
    return static_cast<std::time_t>(std::floor(std::clamp(since1970, startOfYear0, endOfYear9999)));
}

/// Whether the text has a digit wherever the shape has a zero, and the shape's own character elsewhere.
bool hasShape(std::string_view text, std::string_view shape) {
    return std::ranges::equal(text, shape,
                              [](char got, char want) { return want == '0' ? Text::isASCIIDigit(got) : got == want; });
}

int digitsAt(std::string_view text, std::size_t offset, std::size_t count) {
    return static_cast<int>(Text::parseInteger(text.substr(offset, count)).value_or(0));
}

std::optional<TimeZone> parseZone(std::string_view text) {
    if (text == "Z") return TimeZone::utc();
    if (!hasShape(text, "+00:00") && !hasShape(text, "-00:00")) return std::nullopt;
    int hours = digitsAt(text, 1, 2);
    int minutes = digitsAt(text, 4, 2);
    if (hours > 23 || minutes > 59) return std::nullopt;
    return TimeZone::fixed((text[0] == '-' ? -60 : 60) * (hours * 60 + minutes));
}

} // namespace

std::optional<Date> Date::parseISO8601(std::string_view text) {
    constexpr std::string_view shape = "0000-00-00T00:00:00";
    if (!hasShape(text.substr(0, shape.size()), shape)) return std::nullopt;

    std::string_view rest = text.substr(shape.size());
    std::optional<Seconds> fraction = 0;
    if (rest.starts_with('.')) {
        std::size_t end = std::min(rest.find_first_not_of("0123456789", 1), rest.size());
        fraction = Text::parseDouble(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    auto zone = parseZone(rest);
    if (!zone || !fraction) return std::nullopt;

    auto date = zone->date({digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2), digitsAt(text, 11, 2),
                            digitsAt(text, 14, 2), digitsAt(text, 17, 2)});
    return date ? std::optional(*date + *fraction) : std::nullopt;
}

std::string Date::iso8601() const {
    CivilTime time = TimeZone::utc().civilTime(*this);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", time.year, time.month, time.day, time.hour, time.minute,
                       time.second);
}

CivilTime TimeZone::civilTime(Date date) const {
    std::time_t shifted = wholeSeconds(date.since1970 + offsetAt(date));
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::optional<Date> TimeZone::date(const CivilTime& time) const {
    std::tm parts{.tm_sec = time.second,
                  .tm_min = time.minute,
                  .tm_hour = time.hour,
                  .tm_mday = time.day,
                  .tm_mon = time.month - 1,
                  .tm_year = time.year - 1900};
    Date asUTC{static_cast<Seconds>(timegm(&parts))};
    // timegm() turns 30 February into a day of March.
    if (utc().civilTime(asUTC) != time) return std::nullopt;
    // The offset is looked up twice because the first guess may lie on the other side of a change of the clocks.
    return asUTC - offsetAt(asUTC - offsetAt(asUTC));
}

Seconds TimeZone::offsetAt(Date date) const {
    if (fixedOffset) return *fixedOffset;
    std::time_t moment = wholeSeconds(date.since1970);
    std::tm parts{};
    // localtime_r() keeps the zone that it first saw; a stamp follows the machine's zone as it is now.
    tzset();
    return localtime_r(&moment, &parts) ? static_cast<Seconds>(parts.tm_gmtoff) : 0;
}

} // namespace nimbrel
