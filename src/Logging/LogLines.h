#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Base/Date.h"
#include "Base/UUID.h"

namespace nimbrel {

/// "2024-03-05 07:08:09", in local time.
namespace LogTime {

std::string string(Date date, TimeZone zone = TimeZone::system());
std::optional<Date> parse(std::string_view text, TimeZone zone = TimeZone::system());

} // namespace LogTime

struct ConnectionLogLine {
    /// Continuation lines have none.
    std::optional<Date> time;
    std::string text;

    static std::string format(std::string_view text, Date time, TimeZone zone = TimeZone::system());
    static ConnectionLogLine parse(std::string_view line, TimeZone zone = TimeZone::system());

    bool operator==(const ConnectionLogLine&) const = default;
};

/// One line of the watchdog log: what a check found and what was done about it.
struct WatchdogRecord {
    Date time;
    bool ok = true;
    /// Nothing for a record about the helper as a whole.
    std::optional<UUID> profileID;
    std::string profileName;
    std::string check;
    std::string result;
    std::string action;

    /// The action of a check that did nothing, in the current language.
    static std::string nothing();
    /// Whichever language the record was written in.
    bool didNothing() const;
    /// The record's identity in a list.
    std::string id() const;

    /// Always one line of seven tab-separated fields.
    std::string line(TimeZone zone = TimeZone::system()) const;
    static std::optional<WatchdogRecord> parse(std::string_view line, TimeZone zone = TimeZone::system());

    bool operator==(const WatchdogRecord&) const = default;
};

} // namespace nimbrel
