#pragma once

#include "DNS/DNSLookup.h"
#include "Platform/Sockets.h"

namespace nimbrel::DNSClient {

/// One A query over UDP to one server. Every failure is a status of the result.
DNSLookup lookupA(const std::string& name, IPv4Address server, std::uint16_t port, Seconds timeout,
                  const Sockets::InterfaceName& interface = std::nullopt,
                  std::optional<IPv4Address> sourceAddress = std::nullopt);

} // namespace nimbrel::DNSClient
