/*
 * Builds DNS queries and takes replies apart, with numbers in network byte order. `decode` walks
 * the header, questions and answers with one offset, which moves past each name and record, and
 * throws `DecodeError` when something does not fit; the sections after the answers are not read.
 * `addresses` then works on the decoded response alone: it follows the aliases of a name and
 * collects the A records found under them. Names are compared in the form that `normalize` gives
 * them.
 */
#include "DNS/DNSMessage.h"

#include <algorithm>
#include <set>

#include "Base/Text.h"

namespace nimbrel::DNSMessage {
namespace {

using enum DecodeError::Kind;

constexpr std::size_t longestLabel = 63;
constexpr std::size_t longestName = 255;
constexpr int mostPointers = 31;
// A chain listed backwards gains just one name per walk, so this also limits how long such a chain
// may be.
constexpr int mostAliasWalks = 10;
// Both top bits set mark a pointer; the other 14 bits of the two bytes are an offset, so C0 0C
// points to byte 12.
constexpr std::uint8_t pointerBits = 0xC0;
constexpr std::uint16_t recursionDesired = 0x0100;

// `end` is exclusive: one equal to the size still fits.
void require(ByteView message, std::size_t end) {
    if (end > message.size()) throw DecodeError(truncatedMessage);
}

std::uint32_t read32(ByteView message, std::size_t offset) {
    return std::uint32_t{read16(message, offset)} << 16 | read16(message, offset + 2);
}

// "a.example" becomes 1, a, 7, example, 0. Empty pieces are dropped, so "." yields the closing
// zero alone, which is the root name.
void appendName(Bytes& bytes, std::string_view name) {
    for (const std::string& piece : Text::splitNonEmpty(name, '.')) {
        ByteView label = asBytes(piece).first(std::min(piece.size(), longestLabel));
        bytes.push_back(static_cast<std::uint8_t>(label.size()));
        bytes.insert(bytes.end(), label.begin(), label.end());
    }
    bytes.push_back(0);
}

/// Moves `offset` past the record.
Record readRecord(ByteView message, std::size_t& offset) {
    auto [name, fields] = readName(message, offset);
    // Type, class, TTL and data length take 2 + 2 + 4 + 2 bytes. With the fields at 30, the length
    // is at 38 and the data at 40; 4 bytes of data put the next record at 44.
    std::size_t data = fields + 10;
    std::size_t length = read16(message, fields + 8);
    offset = data + length;
    require(message, offset);

    Record record{.name = std::move(name), .type = read16(message, fields), .ttl = read32(message, fields + 4)};
    // Read from the whole message, since the target may be compressed with a pointer to an earlier
    // name.
    if (record.type == typeCNAME) record.target = readName(message, data).name;
    if (record.type == typeA && length == 4) record.ipv4 = IPv4Address(read32(message, data));
    return record;
}

void lower(std::optional<std::uint32_t>& minimum, std::uint32_t ttl) {
    minimum = std::min(minimum.value_or(ttl), ttl);
}

/// The name and all that its CNAME records lead to, which may be listed in any order.
std::set<std::string> withAliases(const Response& response, std::string_view name, std::optional<std::uint32_t>& ttl) {
    std::set<std::string> names{normalize(name)};
    std::size_t known = 0;
    // With cdn→edge listed before www→cdn, the first walk from www adds cdn, the second edge, and
    // the third adds nothing and ends the loop.
    for (int walk = 0; walk < mostAliasWalks && names.size() > known; ++walk) {
        known = names.size();
        for (const Record& record : response.answers) {
            if (record.type != typeCNAME || !record.target || !names.contains(normalize(record.name))) continue;
            // Only a name seen for the first time lowers the TTL, so aliases that form a circle
            // end the search as well.
            if (names.insert(normalize(*record.target)).second) lower(ttl, record.ttl);
        }
    }
    return names;
}

} // namespace

Bytes encodeQuery(std::uint16_t id, std::string_view name, std::uint16_t type, std::uint16_t udpPayloadSize) {
    Bytes query;
    auto appendFields = [&](std::initializer_list<std::uint16_t> fields) {
        for (std::uint16_t field : fields) append16(query, field);
    };
    // The counts stand for one question, no answers, no authority records and one additional
    // record, the OPT below.
    appendFields({id, recursionDesired, 1, 0, 0, 1});
    appendName(query, name);
    appendFields({type, classIN});
    appendName(query, ".");
    // In an OPT record the class field carries the UDP payload size. The two zeros after it fill
    // the TTL field, and the last is an empty data length.
    appendFields({typeOPT, udpPayloadSize, 0, 0, 0});
    return query;
}

Response decode(ByteView message) {
    // `isResponse` and `rcode` index the message without a check of their own, so this must come
    // first.
    require(message, headerSize);
    Response response{
        .id = read16(message, 0),
        .isResponse = isResponse(message),
        .truncated = (message[2] & 0x02) != 0,
        .rcode = rcode(message),
    };
    std::size_t offset = headerSize;
    for (int left = read16(message, 4); left > 0; --left) {
        auto [name, next] = readName(message, offset);
        // Skips the type and class of the question.
        offset = next + 4;
        require(message, offset);
        if (!response.questionName) response.questionName = std::move(name);
    }
    for (int left = read16(message, 6); left > 0; --left) response.answers.push_back(readRecord(message, offset));
    return response;
}

FoundAddresses addresses(const Response& response, std::string_view name) {
    FoundAddresses found;
    // The TTL starts from the aliases: a CNAME with 60 before an A record with 300 gives 60.
    std::set<std::string> names = withAliases(response, name, found.ttl);
    std::set<IPv4Address> seen;
    for (const Record& record : response.answers) {
        if (record.type != typeA || !record.ipv4 || !names.contains(normalize(record.name))) continue;
        if (!seen.insert(*record.ipv4).second) continue;
        found.addresses.push_back(*record.ipv4);
        lower(found.ttl, record.ttl);
    }
    // Without an address, the TTL of the aliases alone would describe nothing.
    if (found.addresses.empty()) found.ttl.reset();
    return found;
}

NameInMessage readName(ByteView message, std::size_t offset) {
    std::string name;
    std::optional<std::size_t> afterFirstPointer;
    int pointers = 0;
    for (require(message, offset + 1); message[offset] != 0; require(message, offset + 1)) {
        std::size_t length = message[offset];
        if (length >= pointerBits) {
            // Reading resumes behind the first pointer, wherever later ones lead: a pointer at 40
            // makes the next field start at 42.
            if (!afterFirstPointer) afterFirstPointer = offset + 2;
            offset = read16(message, offset) & 0x3FFF;
            // The count ends a pointer that leads to itself, directly or through others.
            if (++pointers > mostPointers || offset >= message.size()) throw DecodeError(compressionLoop);
            continue;
        }
        // Lengths from 64 to 191 are neither a label nor a pointer.
        if (length > longestLabel || offset + 1 + length > message.size()) throw DecodeError(badName);
        if (!name.empty()) name += '.';
        name += asText(message.subspan(offset + 1, length));
        // On the wire the first label's length and the closing zero come on top. Without this limit pointers would
        // let one 64 KB reply unfold into gigabytes.
        if (name.size() + 2 > longestName) throw DecodeError(badName);
        offset += 1 + length;
    }
    return {Text::repaired(name), afterFirstPointer.value_or(offset + 1)};
}

std::string normalize(std::string_view name) {
    // For an empty name or one of dots alone the search gives `npos`, and adding 1 wraps to 0, so
    // the result is empty. "Example.COM." becomes "example.com".
    return Text::lowercased(name.substr(0, name.find_last_not_of('.') + 1));
}

std::string typeName(std::uint16_t type) {
    switch (type) {
        case typeA: return "A";
        case typeNS: return "NS";
        case typeCNAME: return "CNAME";
        case 6: return "SOA";
        case 12: return "PTR";
        case 15: return "MX";
        case 16: return "TXT";
        case typeAAAA: return "AAAA";
        case 64: return "SVCB";
        case 65: return "HTTPS";
        default: return std::to_string(type);
    }
}

bool isResponse(ByteView message) {
    return (message[2] & 0x80) != 0;
}

std::uint8_t rcode(ByteView message) {
    return message[3] & 0x0F;
}

void append16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t read16(ByteView message, std::size_t offset) {
    require(message, offset + 2);
    return static_cast<std::uint16_t>(message[offset] << 8 | message[offset + 1]);
}

} // namespace nimbrel::DNSMessage
