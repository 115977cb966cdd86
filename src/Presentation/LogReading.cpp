/*
 * Reads the ends of a log and of its first rotated file, and turns their lines into records for
 * display. Data flows from lastBytes through tail and lines to the two record readers, which parse
 * and cut down what lines returns. The signature is made from the same two files, so comparing two
 * signatures can stand in for reading them again.
 */
#include "Presentation/LogReading.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Logging/LogFiles.h"

namespace nimbrel {

// An unset condition lets every record pass, and a record written exactly at clearedAt is kept.
bool WatchdogFilter::matches(const WatchdogRecord& record) const {
    return (!profileID || record.profileID == profileID) && (!failuresOnly || !record.ok) &&
           (!clearedAt || record.time >= *clearedAt);
}

namespace LogReading {
namespace {

template <class T>
std::vector<T> newest(std::vector<T> items, std::size_t limit) {
    // The oldest items are at the front, so they go first: five items with a limit of two lose the
    // first three.
    if (items.size() > limit) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(limit));
    return items;
}

/// Without the line that the limit cuts through.
std::string lastBytes(const std::string& path, std::size_t maxBytes) {
    std::error_code unreadable;
    std::size_t size = std::filesystem::file_size(path, unreadable);
    if (unreadable) return {};

    // One byte more tells a cut inside a line from a cut between two.
    bool isCut = size > maxBytes;
    std::string bytes(isCut ? maxBytes + 1 : size, '\0');
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(size - bytes.size()));
    file.read(bytes.data(), std::ssize(bytes));
    // Fewer bytes may arrive than were asked for, when the file has shrunk since its size was
    // taken or cannot be opened; the rest of the buffer is dropped.
    bytes.resize(file.gcount());
    // For "ab\ncd\n" and a limit of 3, the four bytes read start with the line break, so "cd"
    // stays whole. With a limit of 2 they are "cd\n", and "cd" is dropped. Without any line break
    // nothing is left.
    if (isCut) bytes.erase(0, bytes.find('\n'));
    return bytes;
}

std::string fileSignature(const std::string& path) {
    std::error_code unreadable;
    auto modified = std::filesystem::last_write_time(path, unreadable);
    if (unreadable) return "-";
    auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, unreadable));
    std::chrono::duration<Seconds> since1970 = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    return fmt::format("{}@{:#}", size, since1970.count());
}

} // namespace

std::vector<std::string> tail(const std::string& path, std::size_t maxBytes) {
    return mapped(Text::splitNonEmpty(lastBytes(path, maxBytes), '\n'), [](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        return Text::repaired(line);
    });
}

std::vector<std::string> lines(const std::string& path, std::size_t limit, std::size_t maxBytesPerFile) {
    std::vector<std::string> current = tail(path, maxBytesPerFile);
    std::vector<std::string> all;
    // The older file is read only when the current one has too few lines, and it goes in front to
    // keep the oldest line first.
    if (current.size() < limit) all = tail(LogFiles::rotated(path, 1), maxBytesPerFile);
    append(all, current);
    return newest(std::move(all), limit);
}

std::string signature(const std::string& path) {
    return fileSignature(path) + "|" + fileSignature(LogFiles::rotated(path, 1));
}

std::vector<WatchdogRecord> watchdogRecords(const std::string& directory, const WatchdogFilter& filter,
                                            std::size_t limit, TimeZone zone) {
    auto records = compactMapped(lines(LogFiles::watchdog(directory), 4 * limit),
                                 [&](const std::string& line) { return WatchdogRecord::parse(line, zone); });
    // Filtering comes before the cut, so the limit counts matching records and not lines read.
    std::erase_if(records, [&](const WatchdogRecord& record) { return !filter.matches(record); });
    return newest(std::move(records), limit);
}

std::vector<ConnectionLogLine> connectionLines(UUID profileID, const std::string& directory,
                                               std::optional<Date> clearedAt, std::size_t limit, TimeZone zone) {
    auto parsed = mapped(lines(LogFiles::connection(profileID, directory), limit),
                         [&](const std::string& line) { return ConnectionLogLine::parse(line, zone); });
    // An absent time is less than any other: it keeps everything, and as a line's time it reaches nothing.
    auto first = std::ranges::find_if(parsed, [&](const ConnectionLogLine& line) { return line.time >= clearedAt; });
    // Lines without a time that follow the first match are kept with it. If no line matches,
    // everything is erased.
    parsed.erase(parsed.begin(), first);
    return parsed;
}

} // namespace LogReading
} // namespace nimbrel
