#include "Platform/ResolverFile.h"

#include <fmt/format.h>

#include "Base/Text.h"

namespace nimbrel {
namespace {

std::optional<ResolverOwner> ownerIn(std::string_view markerLine) {
    if (Text::contains(markerLine, "(direct)")) return ResolverOwner::directList();
    constexpr std::string_view opening = "(profile ";
    std::size_t start = markerLine.find(opening);
    std::size_t end = markerLine.find(')', start);
    if (end == std::string_view::npos) return std::nullopt;
    start += opening.size();
    auto id = UUID::parse(markerLine.substr(start, end - start));
    return id ? std::optional(ResolverOwner::profile(*id)) : std::nullopt;
}

std::optional<IPv4Address> nameserverIn(std::string_view line) {
    auto words = Text::splitNonEmpty(line, [](char32_t scalar) { return scalar == ' ' || scalar == '\t'; });
    if (words.size() < 2 || words[0] != "nameserver") return std::nullopt;
    return IPv4Address::parse(words[1]);
}

} // namespace

std::string ResolverFile::render() const {
    std::string text = fmt::format("{} ({}). Do not edit: rewritten by nimbrel-helper.\n", marker,
                                   owner.profileID ? "profile " + owner.profileID->description() : "direct");
    for (IPv4Address server : nameservers) text += "nameserver " + server.description() + "\n";
    return text + fmt::format("search_order 1\ntimeout {}\n", timeout);
}

ResolverFile::Parsed ResolverFile::parse(std::string_view text) {
    auto lines = Text::splitNonEmpty(text, Text::isLineBreak);
    Parsed parsed;
    for (std::string& line : lines) {
        line = Text::trimBlanks(line);
        if (auto server = nameserverIn(line)) parsed.nameservers.push_back(*server);
    }
    parsed.isOurs = !lines.empty() && lines.front().starts_with(marker);
    if (parsed.isOurs) parsed.owner = ownerIn(lines.front());
    return parsed;
}

} // namespace nimbrel
