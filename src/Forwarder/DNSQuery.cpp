#include "Forwarder/DNSQuery.h"

#include <algorithm>

#include "Base/Collections.h"

namespace nimbrel {
namespace {

using namespace DNSMessage;

/// Resolver discovery (RFC 9462): an upstream's answer would lead clients past the forwarder.
constexpr std::string_view discoveryName = "_dns.resolver.arpa";
/// A pointer to the question's name, A, IN, a TTL of 0, and 127.0.0.1.
constexpr std::array<std::uint8_t, 16> selfTestRecord{0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 0, 1};
constexpr std::uint16_t recursiveResponse = 0x8180;
constexpr std::uint8_t rcodeFormatError = 1;
constexpr std::uint8_t pointerBits = 0xC0;

enum CountOffset { questionCount = 4, answerCount = 6, authorityCount = 8, additionalCount = 10 };

/// Clients ask in lower case almost always, and such a name is normal as it stands.
std::string normalized(std::string name) {
    auto isNormal = [](char letter) {
        return static_cast<unsigned char>(letter) < 0x80 && (letter < 'A' || letter > 'Z');
    };
    if (!name.ends_with('.') && std::ranges::all_of(name, isNormal)) return name;
    return normalize(name);
}

struct QuestionSection {
    DNSQuery::Question first;
    std::size_t end = headerSize;
};

std::optional<QuestionSection> readQuestions(ByteView message) try {
    int count = read16(message, questionCount);
    if (count == 0) return std::nullopt;
    QuestionSection section;
    for (int index = 0; index < count; ++index) {
        auto [name, next] = readName(message, section.end);
        section.end = next + 4;
        if (section.end > message.size()) return std::nullopt;
        if (index == 0) section.first = {normalized(std::move(name)), read16(message, next)};
    }
    return section;
} catch (const DecodeError&) {
    return std::nullopt;
}

/// The offsets of the EDNS sizes above the limit; none when the records from `offset` on are damaged.
std::vector<std::size_t> oversizedPayloadFields(ByteView query, std::size_t offset) try {
    int firstAdditional = read16(query, answerCount) + read16(query, authorityCount);
    int records = firstAdditional + read16(query, additionalCount);
    std::vector<std::size_t> oversized;
    for (int index = 0; index < records; ++index) {
        std::size_t fields = readName(query, offset).next;
        offset = fields + 10 + read16(query, fields + 8);
        if (offset > query.size()) return {};
        bool isEDNS = index >= firstAdditional && read16(query, fields) == typeOPT;
        if (isEDNS && read16(query, fields + 2) > DNSQuery::ednsLimit) oversized.push_back(fields + 2);
    }
    return oversized;
} catch (const DecodeError&) {
    return {};
}

/// Whether the questions from the header up to `end` name no other place of the message: a reply whose questions
/// are the same bytes then asks the same, whatever else it holds.
bool isSelfContained(ByteView message, std::size_t end) {
    int count = read16(message, questionCount);
    std::size_t offset = headerSize;
    for (int index = 0; index < count; ++index) {
        while (offset < end && message[offset] != 0) {
            if (message[offset] >= pointerBits) return false;
            offset += 1 + message[offset];
        }
        offset += 5;
    }
    return offset == end;
}

} // namespace

std::optional<DNSQuery> DNSQuery::parse(ByteView message) {
    if (message.size() < headerSize || isResponse(message) || read16(message, questionCount) == 0) return std::nullopt;
    return DNSQuery(message);
}

DNSQuery::DNSQuery(ByteView message) : bytes(message.begin(), message.end()) {
    auto section = readQuestions(message);
    if (!section) return;
    firstQuestion = std::move(section->first);
    questionEnd = section->end;
    echoable = isSelfContained(message, questionEnd);
    for (std::size_t field : oversizedPayloadFields(message, questionEnd)) {
        bytes[field] = ednsLimit >> 8;
        bytes[field + 1] = ednsLimit & 0xFF;
    }
}

bool DNSQuery::isAnsweredBy(ByteView reply) const {
    if (reply.size() < headerSize || !isResponse(reply) || read16(reply, 0) != read16(bytes, 0)) return false;
    // A server repeats the questions as they were asked, and then they need not be read again.
    if (echoable && reply.size() >= questionEnd && read16(reply, questionCount) == read16(bytes, questionCount) &&
        std::equal(bytes.begin() + headerSize, bytes.begin() + questionEnd, reply.begin() + headerSize)) {
        return true;
    }
    auto section = readQuestions(reply);
    return section && section->first == firstQuestion;
}

std::optional<Bytes> DNSQuery::localAnswer() const {
    if (!firstQuestion) return std::nullopt;
    const auto& [name, type] = *firstQuestion;
    if (name == selfTestName && type == typeA) return response(rcodeNoError, selfTestRecord);
    if (name == selfTestName || name == discoveryName) return response(rcodeNoError);
    return std::nullopt;
}

std::optional<Bytes> DNSQuery::serverFailure() const {
    if (!firstQuestion) return std::nullopt;
    return response(rcodeServerFailure);
}

Bytes DNSQuery::formatError() const {
    Bytes reply;
    append16(reply, read16(bytes, 0));
    append16(reply, recursiveResponse | rcodeFormatError);
    reply.resize(headerSize);
    return reply;
}

Bytes DNSQuery::response(std::uint8_t rcode, ByteView answerRecord) const {
    Bytes reply;
    append16(reply, read16(bytes, 0));
    append16(reply, recursiveResponse | rcode);
    append16(reply, read16(bytes, questionCount));
    append16(reply, answerRecord.empty() ? 0 : 1);
    reply.resize(headerSize);
    append(reply, ByteView(bytes).subspan(headerSize, questionEnd - headerSize));
    append(reply, answerRecord);
    return reply;
}

} // namespace nimbrel
