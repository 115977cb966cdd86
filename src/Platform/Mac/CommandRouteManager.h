/*
 * Turns each question or change about routes into a run of a system command, and keeps no copy of
 * the table between calls.
 */
#pragma once

#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/RouteManaging.h"

namespace nimbrel {

/// Works through netstat and route, with a process for each change.
class CommandRouteManager final : public RouteManaging {
public:
    explicit CommandRouteManager(std::shared_ptr<CommandRunning> runner) : commands(std::move(runner)) {}

    tl::expected<RoutingTable, std::string> table() override;
    std::optional<RouteLookup> lookup(IPv4Address address) override;
    RouteOperationResult add(const RouteSpec& spec) override;
    RouteOperationResult remove(const RouteSpec& spec) override;
    // Nothing is kept here between calls but the pointer to the runner, so changes share no state
    // of this class.
    bool supportsConcurrentChanges() const override { return true; }

private:
    CommandResult runRoute(const std::vector<std::string>& arguments);

    std::shared_ptr<CommandRunning> commands;
};

} // namespace nimbrel
