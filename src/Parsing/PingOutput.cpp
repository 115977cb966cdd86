#include "Parsing/PingOutput.h"

#include <cmath>

#include "Parsing/OutputLines.h"

namespace nimbrel::PingOutput {

std::optional<double> parseMilliseconds(std::string_view output) {
    constexpr std::string_view marker = "time=";
    for (std::string_view line : OutputLines::trimmed(output)) {
        const std::size_t at = line.find(marker);
        if (at == line.npos) continue;
        line.remove_prefix(at + marker.size());
        if (auto time = Text::parseDouble(line.substr(0, line.find_first_not_of("0123456789.")))) return time;
    }
    return std::nullopt;
}

std::vector<std::string> fitsArguments(IPv4Address address, int size, const std::string& interface, Seconds timeout,
                                       Flavor flavor) {
    const std::string payload = std::to_string(std::max(size - headerBytes, 0));
    const auto whole = [](double number) { return std::to_string(static_cast<std::int64_t>(number)); };
    if (flavor == Flavor::iputils) {
        const std::string seconds = whole(std::max(std::ceil(timeout), 1.0));
        return {"-n", "-c", "1", "-M", "do", "-s", payload, "-W", seconds, "-I", interface, address.description()};
    }
    const std::string milliseconds = whole(std::max(timeout * 1000, 100.0));
    return {"-n", "-c", "1", "-D", "-s", payload, "-W", milliseconds, "-b", interface, address.description()};
}

} // namespace nimbrel::PingOutput
