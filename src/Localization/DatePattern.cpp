/*
 * Writes a date by cutting the pattern into runs of one repeated character and replacing each run
 * on its own. For 5 March 2024 in English, "MMMM d, yyyy" splits into MMMM, space, d, comma,
 * space, yyyy and gives "March 5, 2024".
 */
#include "Localization/DatePattern.h"

#include <fmt/format.h>

#include "Localization/L10n.h"

namespace nimbrel {
namespace {

// These are keys for tr(), so each must equal its row in englishCommon.
constexpr std::array<TextKey<0>, 12> months{"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                            "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

/// `run` is one letter, repeated.
std::string field(std::string_view run, const CivilTime& time) {
    // The run's length is a minimum width, padded with zeros: 5 gives "5" for d and "05" for dd,
    // while yy still prints 2024 in full.
    auto number = [&](int value) { return fmt::format("{:0{}}", value, run.size()); };
    switch (run.front()) {
        case 'y': return number(time.year);
        // The run's length is ignored here. A month outside 1 to 12 makes at() throw.
        case 'M': return tr(months.at(time.month - 1));
        case 'd': return number(time.day);
        case 'H': return number(time.hour);
        // Maps 0 to 12, 12 to 12 and 13 to 1.
        case 'h': return number((time.hour + 11) % 12 + 1);
        case 'm': return number(time.minute);
        case 'a': return time.hour < 12 ? "AM" : "PM";
        default: return std::string(run);
    }
}

} // namespace

std::string formatDate(std::string_view pattern, const CivilTime& time) {
    std::string text;
    while (!pattern.empty()) {
        // When the rest is one repeated character the search finds nothing and substr takes it
        // all. A run is never empty, so the loop ends.
        std::string_view run = pattern.substr(0, pattern.find_first_not_of(pattern.front()));
        text += field(run, time);
        pattern.remove_prefix(run.size());
    }
    return text;
}

} // namespace nimbrel
