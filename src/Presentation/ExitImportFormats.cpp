/*
 * Holds the two readers behind the import: one for the JSON settings code, one for wg-quick text.
 * Each maps its format onto the common record and throws when the text is not of its kind. Bad
 * values, such as a missing port, mostly pass through here and are reported by the record's own
 * checks afterwards.
 */
#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Base/Text.h"
#include "Presentation/ExitImport.h"

namespace nimbrel {
namespace {

/// The exit settings code, with the value of each key that it may leave out.
struct Wire {
    static constexpr bool missingKeysTakeDefaults = true;

    // Empty by default, so a JSON object without this key fails the tag check in `parseJSON`.
    std::string t;
    std::int64_t v = 1;
    std::string host;
    std::int64_t port = 0;
    std::string serverKey;
    std::string clientKey;
    std::string psk;
    std::string address = "10.66.66.2";
    std::vector<std::string> dns = {"1.1.1.1"};
    std::int64_t mtu = ExitImport::defaultMTU;
    // A code that leaves this out is masked, whereas a wg-quick import keeps the record's default
    // of false.
    bool masked = true;
    std::vector<std::string> excluded;
    std::string name;
};
// The description drives access by member name, so a new field must be listed here as well.
BOOST_DESCRIBE_STRUCT(Wire, (),
                      (t, v, host, port, serverKey, clientKey, psk, address, dns, mtu, masked, excluded, name))

using Section = std::map<std::string, std::string>;

/// Names and keys are lower-cased. Sections of one name are merged, and the first value of a key wins.
std::map<std::string, Section> iniSections(std::string_view text) {
    std::map<std::string, Section> sections;
    std::string current;
    for (const std::string& written : Text::splitNonEmpty(text, Text::isLineBreak)) {
        std::string line = Text::trimBlanks(written.substr(0, written.find('#')));
        if (line.starts_with('[') && line.ends_with(']')) {
            current = Text::lowercased(line.substr(1, line.size() - 2));
        } else if (std::size_t equals = line.find('='); equals != std::string::npos) {
            // `emplace` leaves an existing key alone, which is what makes the first value win.
            sections[current].emplace(Text::lowercased(Text::trimBlanks(line.substr(0, equals))),
                                      Text::trimBlanks(line.substr(equals + 1)));
        }
    }
    return sections;
}

std::vector<std::string> listEntries(std::string_view value) {
    return Text::splitNonEmpty(value, [](char32_t scalar) { return scalar == ',' || scalar == ' '; });
}

/// Without its prefix length.
std::string firstNonIPv6Address(std::string_view value) {
    for (const std::string& entry : listEntries(value)) {
        if (!Text::contains(entry, ":")) return entry.substr(0, entry.find('/'));
    }
    return {};
}

} // namespace

ExitImport ExitImport::parseJSON(std::string_view text) {
    Wire code;
    try {
        code = decodeJson<Wire>(text, JsonStyle::document);
    } catch (const DecodingError&) {
        throw ParseError::unrecognized();
    }
    // The tag is tested before the version, so foreign JSON is reported as unrecognised and not as
    // an unsupported version.
    if (code.t != "nimbrel-wg") throw ParseError::unrecognized();
    if (code.v != 1) throw ParseError::unsupportedVersion(code.v);
    return {.endpointHost = code.host,
            .endpointPort = code.port,
            .serverPublicKey = code.serverKey,
            .clientPrivateKey = code.clientKey.empty() ? std::nullopt : std::optional(code.clientKey),
            .presharedKey = code.psk,
            .address = code.address,
            .dnsServers = code.dns,
            .mtu = code.mtu,
            .masked = code.masked,
            .excludedRoutes = code.excluded,
            .name = code.name};
}

ExitImport ExitImport::parseWGQuick(std::string_view text) {
    auto sections = iniSections(text);
    // Indexing creates a missing section as an empty one, so absent and empty sections fail the
    // same test. References into a map survive later insertions.
    Section& interface = sections["interface"];
    Section& peer = sections["peer"];
    if (interface.empty() || peer.empty()) throw ParseError::unrecognized();

    ExitImport record;
    const std::string& endpoint = peer["endpoint"];
    std::size_t colon = endpoint.rfind(':');
    record.endpointHost = endpoint.substr(0, colon);
    if (colon != std::string::npos) record.endpointPort = Text::parseInteger(endpoint.substr(colon + 1)).value_or(0);
    record.serverPublicKey = peer["publickey"];
    if (const std::string* key = valueAt(interface, "privatekey")) record.clientPrivateKey = *key;
    record.presharedKey = peer["presharedkey"];
    record.address = firstNonIPv6Address(interface["address"]);
    // The list may also hold IPv6 servers and search domains.
    record.dnsServers = filtered(listEntries(interface["dns"]),
                                 [](const std::string& entry) { return IPv4Address::parse(entry).has_value(); });
    // A missing or unreadable number falls back to 1360.
    record.mtu = Text::parseInteger(interface["mtu"]).value_or(defaultMTU);
    return record;
}

} // namespace nimbrel
