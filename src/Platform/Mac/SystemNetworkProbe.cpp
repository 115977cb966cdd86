/*
 * Answers the probe questions that macOS handles through the ping program, and passes interface
 * and route questions to the parsers. Both ping methods build an argument list and meet in
 * runPing, where an output without a round-trip time means no answer.
 */
#include "Platform/Mac/SystemNetworkProbe.h"

#include "Parsing/BSDRouteText.h"
#include "Parsing/PhysicalInterface.h"
#include "Parsing/PingOutput.h"

namespace nimbrel {

std::optional<double> SystemNetworkProbe::ping(IPv4Address address, const std::optional<std::string>& interface) {
    std::vector<std::string> arguments{"-n", "-c", "1", "-W", "2000", "-t", "3"};
    if (interface) arguments.insert(arguments.end(), {"-b", *interface});
    arguments.push_back(address.description());
    // The runner's limit of 5 seconds lies above ping's own limit of 3, so ping normally ends by
    // itself.
    return runPing(arguments, 5);
}

bool SystemNetworkProbe::pingFits(IPv4Address address, int size, const std::string& interface, Seconds timeout) {
    const auto arguments = PingOutput::fitsArguments(address, size, interface, timeout, PingOutput::Flavor::macOS);
    return runPing(arguments, timeout + 3).has_value();
}

bool SystemNetworkProbe::isPhysicalInterface(const std::string& interface) {
    return PhysicalInterface::isPhysical(interface);
}

std::vector<KernelRoute> SystemNetworkProbe::foreignFullTunnel(const RoutingTable& table,
                                                               const std::set<std::string>& ourInterfaces) {
    return BSDRouteText::foreignFullTunnel(table.entries(), ourInterfaces);
}

std::optional<double> SystemNetworkProbe::runPing(const std::vector<std::string>& arguments, Seconds timeout) {
    // Only the output is read; the exit status plays no part.
    return PingOutput::parseMilliseconds(commands->run("/sbin/ping", arguments, timeout).output);
}

} // namespace nimbrel
