#pragma once

#include "DNS/DNSMessage.h"

namespace nimbrel::test {

/// Spaces are ignored.
Bytes hex(std::string_view digits);

DNSMessage::Record addressRecord(std::string name, std::string_view address, std::uint32_t ttl = 60);
DNSMessage::Record aliasRecord(std::string name, std::string target, std::uint32_t ttl = 60);

Bytes dnsQuery(std::string_view name, std::uint16_t id = 7, std::uint16_t type = DNSMessage::typeA);
/// The response to a query with one question. Names are written out in full.
Bytes dnsReply(ByteView query, const std::vector<DNSMessage::Record>& answers = {}, std::uint8_t rcode = 0);

} // namespace nimbrel::test
