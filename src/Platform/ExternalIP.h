#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Date.h"
#include "Net/IPv4Address.h"

/// Finds the public address under which traffic leaves through an interface.
namespace nimbrel::ExternalIP {

/// Answers a plain HTTP GET with the caller's address.
struct Service {
    std::string host;
    std::string path;
    std::uint16_t port = 80;
};

/// Three well-known public ones.
std::vector<Service> services();

/// Resolves the services' names through the first two of the given servers, never through the system's resolver.
/// The time limit is that of each web exchange.
std::optional<IPv4Address> lookup(const std::string& interface, const std::vector<IPv4Address>& dnsServers,
                                  Seconds timeout, const std::vector<Service>& asking = services(),
                                  std::uint16_t dnsPort = 53);
std::optional<IPv4Address> parseResponse(std::string_view response);

} // namespace nimbrel::ExternalIP
