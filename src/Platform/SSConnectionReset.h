#pragma once

#include <memory>
#include <span>

#include "Platform/CommandRunning.h"
#include "Platform/ConnectionResetting.h"

namespace nimbrel {

/// Closes connections with the `ss` tool of Linux.
class SSConnectionReset final : public ConnectionResetting {
public:
    SSConnectionReset(std::shared_ptr<CommandRunning> runner, std::string ssPath)
        : commands(std::move(runner)), executable(std::move(ssPath)) {}

    static std::vector<std::string> arguments(IPv4Address source, std::span<const IPv4Network> destinations);
    std::optional<std::string> reset(IPv4Address source, const std::vector<IPv4Network>& destinations) override;

private:
    std::shared_ptr<CommandRunning> commands;
    std::string executable;
};

} // namespace nimbrel
