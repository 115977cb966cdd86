#include "Platform/SSConnectionReset.h"

#include "Localization/L10n.h"

namespace nimbrel {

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
        const CommandResult result = commands->run(executable, arguments(source, group), 5);
        if (result.succeeded()) continue;
        const std::string said = result.combined();
        failures.push_back(said.empty() ? tr("ss завершился с кодом %@", result.status) : said);
    }
    if (failures.empty()) return std::nullopt;
    return Text::join(failures, "; ");
}

} // namespace nimbrel
