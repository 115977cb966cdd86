#include "Platform/SSConnectionReset.h"

#include "Localization/L10n.h"

namespace nimbrel {
namespace {

std::optional<std::string> failureIn(const CommandResult& result) {
    if (!result.succeeded()) {
        const std::string said = result.combined();
        return said.empty() ? tr("ss завершился с кодом %@", result.status) : said;
    }
    // ss exits with 0 even when the kernel refuses to close a socket.
    const std::string complaint = Text::trimWhitespace(result.errorOutput);
    if (complaint.empty()) return std::nullopt;
    return complaint.substr(0, complaint.find('\n'));
}

} // namespace

std::vector<std::string> SSConnectionReset::arguments(IPv4Address source, std::span<const IPv4Network> destinations) {
    std::vector<std::string> words{"-K", "-n", "-t", "-u", "src", source.description(), "("};
    for (IPv4Network destination : destinations) {
        if (words.back() != "(") words.emplace_back("or");
        words.insert(words.end(), {"dst", destination.description()});
    }
    words.emplace_back(")");
    return words;
}

std::optional<std::string> SSConnectionReset::reset(IPv4Address source, const std::vector<IPv4Network>& destinations) {
    constexpr std::size_t groupSize = 64;
    std::vector<std::string> failures;
    for (std::span rest(destinations); !rest.empty();) {
        const auto group = rest.first(std::min(groupSize, rest.size()));
        rest = rest.subspan(group.size());
        if (auto failure = failureIn(commands->run(executable, arguments(source, group), 5)))
            failures.push_back(*failure);
    }
    if (failures.empty()) return std::nullopt;
    return Text::join(failures, "; ");
}

} // namespace nimbrel
