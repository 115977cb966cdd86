#include "Parsing/OpenFortiVPNOutputParser.h"

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Models/CertificateFingerprint.h"

namespace nimbrel {
namespace {

constexpr std::string_view errorLevel = "ERROR:  ";
constexpr std::string_view infoLevel = "INFO:   ";
constexpr std::size_t maximumNameParts = 32;

/// A prompt ends in no line break, so the next message may follow it on the same line.
std::string_view withoutPrompts(std::string_view line) {
    for (std::string_view prompt :
         {"VPN account password: ", "Two-factor authentication token: ", "Please enter one-time password: "}) {
        if (line.starts_with(prompt)) line.remove_prefix(prompt.size());
    }
    return line;
}

/// What stands between `opening` and the next "]".
std::string bracketed(std::string_view message, std::string_view opening) {
    std::size_t start = message.find(opening);
    if (start == message.npos) return {};
    message.remove_prefix(start + opening.size());
    return std::string(message.substr(0, message.find(']')));
}

/// "Got addresses: [10.20.0.2], ns [10.20.0.1, 0.0.0.0], ns_suffix [corp.example]"
FortiAddresses parseAddresses(std::string_view message) {
    auto usable = [](const std::string& text) {
        auto address = IPv4Address::parse(Text::trimBlanks(text));
        return address && !address->isUnspecified() ? address : std::nullopt;
    };
    FortiAddresses addresses;
    addresses.tunnelAddress = usable(bracketed(message, "addresses: ["));
    addresses.dnsServers = compactMapped(Text::split(bracketed(message, ", ns ["), ','), usable);
    if (std::string suffix = bracketed(message, "ns_suffix ["); !suffix.empty()) addresses.dnsSuffix = suffix;
    return addresses;
}

std::optional<FortiLogEvent> parseInfo(std::string_view message) {
    if (message.starts_with("Got addresses: ")) return parseAddresses(message);
    if (message.starts_with("Tunnel is up")) return FortiEvent::TunnelUp{};
    if (message.starts_with("Cancelling threads")) return FortiEvent::TunnelDown{};
    auto words = Text::split(message, ' ');
    if (words.size() != 4) return std::nullopt;
    if (words[0] == "Interface" && words[3] == "UP.") return FortiEvent::InterfaceUp{words[1]};
    if (words[0] == "Setting" && words[3] == "down.") return FortiEvent::TunnelDown{};
    return std::nullopt;
}

/// The program tells why a tunnel ended only by passing on the meaning of pppd's exit status.
FortiConnectionLoss parseLoss(std::string_view message) {
    using enum FortiConnectionLoss::Kind;
    auto mentions = [&](std::string_view part) { return Text::contains(message, part); };
    bool closed = mentions("modem hanging up") || mentions("at the peer's request");
    return {std::string(message), closed ? closedByGateway : mentions("not responding to echo") ? network : local};
}

} // namespace

std::vector<FortiLogEvent> OpenFortiVPNOutputParser::parse(std::string_view line) {
    line = withoutPrompts(line);
    std::optional<FortiLogEvent> event;
    if (line.starts_with(errorLevel)) {
        event = parseError(line.substr(errorLevel.size()));
    } else if (line.starts_with(infoLevel)) {
        block.reset();
        event = parseInfo(line.substr(infoLevel.size()));
    }
    if (!event) return {};
    return {std::move(*event)};
}

std::optional<FortiLogEvent> OpenFortiVPNOutputParser::parseError(std::string_view message) {
    if (block) return parseCertificateLine(message);
    if (message.starts_with("Gateway certificate validation failed")) {
        block = CertificateBlock{};
        return std::nullopt;
    }
    if (message.starts_with("No token specified") || message.starts_with("No OTP specified")) {
        tokenWanted = true;
        return std::nullopt;
    }
    // "Could not authenticate to the gateway" is another message: a refused tunnel after a good login.
    if (message.starts_with("Could not authenticate to gateway")) return FortiEvent::AuthenticationFailed{tokenWanted};
    if (message.starts_with("pppd: ") || message.starts_with("ppp: ")) return parseLoss(message);
    return FortiEvent::Error{std::string(message)};
}

std::optional<FortiLogEvent> OpenFortiVPNOutputParser::parseCertificateLine(std::string_view message) {
    using enum CertificateBlock::Section;
    // The gateway words its own names. They are indented deeper than the headings, so none passes for a heading.
    if (message == "    subject:") block->section = subject;
    if (message == "    issuer:") block->section = issuer;
    if (message == "    sha256 digest:") block->section = digest;
    if (!message.starts_with("        ") || block->section == preamble) return std::nullopt;

    if (block->section != digest) {
        auto& parts = block->section == subject ? block->subject : block->issuer;
        if (parts.size() < maximumNameParts) parts.push_back(Text::trimBlanks(message));
        return std::nullopt;
    }
    CertificateBlock complete = std::move(*block);
    block.reset();
    auto sha256 = CertificateFingerprint::normalized(message);
    // The block comes a second time, when the program connects again to log out.
    if (!sha256 || std::exchange(certificateReported, true)) return std::nullopt;
    return FortiCertificate{*sha256, Text::join(complete.subject, ", "), Text::join(complete.issuer, ", ")};
}

} // namespace nimbrel
