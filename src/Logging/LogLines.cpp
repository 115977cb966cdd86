/*
 * Converts log entries to text and back. Connection lines are a stamp, a gap and free text;
 * watchdog records are seven fields joined by tabs. Both use LogTime for the stamp, and writer and
 * reader must be given the same time zone to agree on the moment. A format change has to be made
 * in both directions at once, and files already written must still parse.
 */
#include "Logging/LogLines.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

// The length of "2024-03-05 07:08:09": ten for the date, one space, eight for the time.
constexpr std::size_t stampLength = 19;
constexpr std::string_view gap = "  ";

std::string idText(const std::optional<UUID>& id) {
    return id ? id->description() : "-";
}

} // namespace

std::string LogTime::string(Date date, TimeZone zone) {
    const auto [year, month, day, hour, minute, second] = zone.civilTime(date);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

std::optional<Date> LogTime::parse(std::string_view text, TimeZone zone) {
    const auto isSeparator = [](char32_t scalar) { return scalar == '-' || scalar == ' ' || scalar == ':'; };
    std::vector<int> numbers;
    // Pieces that are not integers are dropped here, and the count below then decides: exactly six
    // numbers must remain.
    for (std::int64_t number : compactMapped(Text::splitNonEmpty(text, isSeparator), Text::parseInteger)) {
        // Checked before the cast, which would otherwise turn an oversized number into a different
        // one.
        if (!std::in_range<int>(number)) return std::nullopt;
        numbers.push_back(static_cast<int>(number));
    }
    if (numbers.size() != 6) return std::nullopt;
    return zone.date({numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]});
}

std::string ConnectionLogLine::format(std::string_view text, Date time, TimeZone zone) {
    return LogTime::string(time, zone).append(gap).append(text);
}

ConnectionLogLine ConnectionLogLine::parse(std::string_view line, TimeZone zone) {
    // A stamp and its gap are ASCII, so their characters are bytes.
    const std::string_view head = line.substr(0, stampLength + gap.size());
    // The ASCII test keeps the cut from falling inside a multibyte character. A line that ends at
    // the gap has no text after it and is returned whole, without a time.
    if (line.size() > head.size() && Text::consistsOf(head, [](char32_t scalar) { return scalar < 0x80; })) {
        if (auto time = LogTime::parse(head.substr(0, stampLength), zone))
            return {time, std::string(line.substr(head.size()))};
    }
    return {std::nullopt, std::string(line)};
}

std::string WatchdogRecord::nothing() {
    return tr("ничего");
}

bool WatchdogRecord::didNothing() const {
    // Built once, at the first call. It holds the Russian and the English wording together, so a
    // later change of language does not make it stale.
    static const std::set<std::string> variants = L10n::variants("ничего");
    return variants.contains(action);
}

std::string WatchdogRecord::id() const {
    std::string seconds = fmt::format("{}", time.since1970);
    // A whole number of seconds may print without a fraction; ".0" gives it the same look as the
    // others, as in "1709622489.0".
    if (seconds.find_first_of(".e") == seconds.npos) seconds += ".0";
    return Text::join({seconds, idText(profileID), check, result}, "|");
}

std::string WatchdogRecord::line(TimeZone zone) const {
    // The verdict belongs to the file format and does not follow the interface language; parse
    // compares with "OK" alone.
    const std::string verdict(ok ? "OK" : untranslated("СБОЙ"));
    std::vector<std::string> fields{
        LogTime::string(time, zone), verdict, idText(profileID), profileName, check, result, action};
    for (std::string& field : fields) {
        std::ranges::replace_if(field, [](char byte) { return byte == '\t' || byte == '\n' || byte == '\r'; }, ' ');
    }
    return Text::join(fields, "\t");
}

std::optional<WatchdogRecord> WatchdogRecord::parse(std::string_view line, TimeZone zone) {
    const auto fields = Text::split(line, '\t');
    // Fields after the seventh are ignored.
    if (fields.size() < 7) return std::nullopt;
    const auto time = LogTime::parse(fields[0], zone);
    if (!time) return std::nullopt;
    return WatchdogRecord{*time, fields[1] == "OK", UUID::parse(fields[2]), fields[3], fields[4], fields[5], fields[6]};
}

} // namespace nimbrel
