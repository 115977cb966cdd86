/*
 * Builds DNS queries and replies as raw bytes for tests. Queries come from the program's own
 * encoder, and a reply takes its id and question from the query it answers, then adds each record
 * in turn.
 */
#include "support/DNS/Messages.h"

#include "Base/Collections.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using namespace DNSMessage;

Bytes encodedName(std::string_view name) {
    // The name is cut out of a whole query. The question's type and class follow it there, so the
    // end index is still inside the buffer.
    Bytes query = dnsQuery(name);
    return {&query[headerSize], &query[readName(query, headerSize).next]};
}

} // namespace

Bytes hex(std::string_view digits) {
    return hexDecoded(Text::replacing(digits, " ", "")).value();
}

Record addressRecord(std::string name, std::string_view address, std::uint32_t ttl) {
    return {.name = std::move(name), .type = typeA, .ttl = ttl, .ipv4 = ip(address)};
}

Record aliasRecord(std::string name, std::string target, std::uint32_t ttl) {
    return {.name = std::move(name), .type = typeCNAME, .ttl = ttl, .target = std::move(target)};
}

Bytes dnsQuery(std::string_view name, std::uint16_t id, std::uint16_t type) {
    return encodeQuery(id, name, type, 1232);
}

Bytes dnsReply(ByteView query, const std::vector<Record>& answers, std::uint8_t rcode) {
    Bytes reply;
    auto appendFields = [&](std::initializer_list<std::size_t> fields) {
        for (std::size_t field : fields) append16(reply, static_cast<std::uint16_t>(field));
    };
    // The rcode goes into the low bits of the flags: 3 gives 0x8183.
    appendFields({read16(query, 0), 0x8180U | rcode, 1, answers.size(), 0, 0});
    // The 4 bytes after the name are the question's type and class; whatever follows them in the
    // query is left out.
    append(reply, query.first(readName(query, headerSize).next + 4).subspan(headerSize));
    for (const Record& record : answers) {
        Bytes data;
        if (record.target) data = encodedName(*record.target);
        if (record.ipv4) append(data, record.ipv4->octets());
        append(reply, encodedName(record.name));
        // The TTL goes out as two halves, high first: 70000 becomes 1 and 4464.
        appendFields({record.type, classIN, record.ttl >> 16, record.ttl, data.size()});
        append(reply, data);
    }
    return reply;
}

} // namespace nimbrel::test
