#pragma once

#include <vector>

#include "Platform/CommandRunning.h"
#include "Platform/RouteSpec.h"

/// The arguments of the BSD route program, and what its answers mean.
namespace nimbrel::RouteCommand {

inline constexpr const char* executable = "/sbin/route";
inline constexpr const char* rejectGateway = "127.0.0.1";

std::vector<std::string> destination(IPv4Network network);
std::vector<std::string> target(const RouteSpec::Target& way);
std::vector<std::string> add(const RouteSpec& spec);
std::vector<std::string> remove(const RouteSpec& spec);
std::vector<std::string> get(IPv4Address address);

/// The program exits with 0 after most failures, so its words count for more than its status.
RouteOperationResult interpret(const CommandResult& result);
/// What a command that failed said, or else its status.
std::string failureText(const CommandResult& result);

} // namespace nimbrel::RouteCommand
