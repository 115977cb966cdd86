/*
 * Answers routing questions and makes route changes by running netstat and route. RouteCommand
 * supplies the arguments and judges the results of changes, BSDRouteText parses what the readings
 * print, and runRoute is the one way to the route tool.
 */
#include "Platform/Mac/CommandRouteManager.h"

#include "Parsing/BSDRouteText.h"
#include "Platform/Mac/RouteCommand.h"

namespace nimbrel {

tl::expected<RoutingTable, std::string> CommandRouteManager::table() {
    const CommandResult result = commands->run("/usr/sbin/netstat", {"-rn", "-f", "inet"}, 10);
    // Half a listing would make live routes look removed.
    if (!result.succeeded()) return tl::unexpected(RouteCommand::failureText({result.status, "", result.errorOutput}));
    return BSDRouteText::parseNetstat(result.output);
}

std::optional<RouteLookup> CommandRouteManager::lookup(IPv4Address address) {
    return BSDRouteText::parseRouteGet(runRoute(RouteCommand::get(address)).output);
}

// The verdict comes from what route printed as well as from its exit status.
RouteOperationResult CommandRouteManager::add(const RouteSpec& spec) {
    return RouteCommand::interpret(runRoute(RouteCommand::add(spec)));
}

RouteOperationResult CommandRouteManager::remove(const RouteSpec& spec) {
    return RouteCommand::interpret(runRoute(RouteCommand::remove(spec)));
}

CommandResult CommandRouteManager::runRoute(const std::vector<std::string>& arguments) {
    return commands->run(RouteCommand::executable, arguments, 5);
}

} // namespace nimbrel
