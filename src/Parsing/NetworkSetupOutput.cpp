#include "Parsing/NetworkSetupOutput.h"

#include "Net/IPv4Address.h"
#include "Parsing/OutputLines.h"

namespace nimbrel::NetworkSetupOutput {

using OutputLines::valueOf;

std::vector<Service> parseServiceOrder(std::string_view output) {
    std::vector<Service> services;
    // "(1) Wi-Fi", or "(*) Wi-Fi" when it is disabled, and then "(Hardware Port: Wi-Fi, Device: en0)".
    std::optional<Service> pending;
    for (std::string_view line : OutputLines::trimmed(output)) {
        if (line.starts_with("(Hardware Port:")) {
            if (!pending) continue;
            const auto fields = OutputLines::fields(Text::split(line.substr(1, line.size() - 2), ','));
            pending->hardwarePort = valueOf(fields, "Hardware Port").value_or("");
            pending->device = valueOf(fields, "Device").value_or("");
            services.push_back(*std::exchange(pending, std::nullopt));
        } else if (const std::size_t close = line.find(')'); line.starts_with('(') && close != line.npos) {
            pending = {.name = Text::trimBlanks(line.substr(close + 1)), .enabled = !line.starts_with("(*)")};
        }
    }
    return services;
}

std::vector<std::string> parseDNSServers(std::string_view output) {
    return filtered(OutputLines::trimmed(output), [](const std::string& line) {
        return IPv4Address::parse(line) || (contains(line, ':') && !contains(line, ' '));
    });
}

bool parseProxyEnabled(std::string_view output) {
    constexpr std::string_view key = "Enabled:";
    for (std::string_view line : OutputLines::trimmed(output)) {
        if (line.starts_with(key)) return Text::lowercased(Text::trimBlanks(line.substr(key.size()))) == "yes";
    }
    return false;
}

std::vector<std::string> parseBypassDomains(std::string_view output) {
    auto lines = OutputLines::trimmed(output);
    if (lines.size() == 1 && lines.front().starts_with("There aren't any")) return {};
    std::erase(lines, "");
    return lines;
}

IPv6Setting parseIPv6(std::string_view output) {
    auto fields = OutputLines::fields(OutputLines::trimmed(output));
    std::erase_if(fields, [](const auto& field) { return field.second == "none"; });
    const std::string mode = Text::lowercased(fields["IPv6"]);
    if (mode.starts_with("off")) return IPv6::Off{};
    if (mode.starts_with("link")) return IPv6::LinkLocal{};
    const auto address = valueOf(fields, "IPv6 IP address");
    if (!mode.starts_with("manual") || !address) return IPv6::Automatic{};
    return IPv6::Manual{*address, Text::parseInteger(fields["IPv6 Prefix Length"]).value_or(64),
                        valueOf(fields, "IPv6 Router")};
}

ProxyStatus parseScutilProxy(std::string_view output) {
    const auto fields = OutputLines::fields(OutputLines::trimmed(output));
    const auto isOn = [&](const char* key) { return valueOf(fields, key) == "1"; };
    return {isOn("HTTPEnable"), isOn("HTTPSEnable"), isOn("SOCKSEnable"), isOn("ProxyAutoConfigEnable")};
}

} // namespace nimbrel::NetworkSetupOutput
