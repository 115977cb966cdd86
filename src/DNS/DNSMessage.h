#pragma once

#include <stdexcept>

#include "Base/Bytes.h"
#include "Net/IPv4Address.h"

/// The wire format of RFC 1035, as far as asking for IPv4 addresses needs it.
namespace nimbrel::DNSMessage {

inline constexpr std::uint16_t typeA = 1;
inline constexpr std::uint16_t typeNS = 2;
inline constexpr std::uint16_t typeCNAME = 5;
inline constexpr std::uint16_t typeAAAA = 28;
inline constexpr std::uint16_t typeOPT = 41;
inline constexpr std::uint16_t classIN = 1;

inline constexpr std::uint8_t rcodeNoError = 0;
inline constexpr std::uint8_t rcodeServerFailure = 2;
inline constexpr std::uint8_t rcodeNameError = 3;
inline constexpr std::uint8_t rcodeRefused = 5;

inline constexpr std::size_t headerSize = 12;

struct Record {
    /// As it stood in the message, without a trailing dot.
    std::string name;
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    /// Of an A record with four bytes of data.
    std::optional<IPv4Address> ipv4;
    /// Of a CNAME record.
    std::optional<std::string> target;

    bool operator==(const Record&) const = default;
};

struct Response {
    std::uint16_t id = 0;
    bool isResponse = false;
    bool truncated = false;
    std::uint8_t rcode = 0;
    std::optional<std::string> questionName;
    std::vector<Record> answers;

    bool operator==(const Response&) const = default;
};

class DecodeError : public std::runtime_error {
public:
    enum class Kind { truncatedMessage, badName, compressionLoop };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, truncatedMessage, badName, compressionLoop)

    explicit DecodeError(Kind fault) : std::runtime_error(std::string(rawValue(fault))), kind(fault) {}

    Kind kind;
};

struct NameInMessage {
    std::string name;
    /// The offset just after the name where it stands, wherever its pointers led.
    std::size_t next = 0;
};

struct FoundAddresses {
    std::vector<IPv4Address> addresses;
    /// The smallest along the chain; absent when there is no address.
    std::optional<std::uint32_t> ttl;

    bool operator==(const FoundAddresses&) const = default;
};

/// One question, with recursion desired and an EDNS record. Labels are cut to 63 bytes.
Bytes encodeQuery(std::uint16_t id, std::string_view name, std::uint16_t type, std::uint16_t udpPayloadSize);

/// The header, the questions and the answers; later sections are not looked at. Throws DecodeError.
Response decode(ByteView message);

/// The addresses that belong to the name, following CNAME records.
FoundAddresses addresses(const Response& response, std::string_view name);

/// Throws DecodeError, also for a name of more than 255 bytes.
NameInMessage readName(ByteView message, std::size_t offset);

/// The form in which names are compared: lower case, no trailing dots.
std::string normalize(std::string_view name);

/// "AAAA", or the number of a type that logs have no name for.
std::string typeName(std::uint16_t type);

/// Of a message that has a whole header.
bool isResponse(ByteView message);
std::uint8_t rcode(ByteView message);

/// High byte first.
void append16(Bytes& bytes, std::uint16_t value);
/// Throws DecodeError when the two bytes are not in the message.
std::uint16_t read16(ByteView message, std::size_t offset);

} // namespace nimbrel::DNSMessage
