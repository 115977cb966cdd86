#pragma once

#include <functional>
#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/ExitSharingNATManaging.h"
#include "Platform/FileStoring.h"

namespace nimbrel {

/// Keeps its rules in a pf anchor of its own. pf is switched on by whatever shares the connection, never by us.
class PFExitSharingNAT final : public ExitSharingNATManaging {
public:
    /// Gives every IPv4 address of the machine with the name of its interface.
    using AddressSource = std::function<std::vector<std::pair<std::string, IPv4Address>>()>;

    PFExitSharingNAT(std::shared_ptr<CommandRunning> runner, std::shared_ptr<FileStoring> fileStore,
                     std::string rulesFile, AddressSource addressSource)
        : commands(std::move(runner)),
          files(std::move(fileStore)),
          rulesPath(std::move(rulesFile)),
          interfaceAddresses(std::move(addressSource)) {}

    std::optional<std::string> apply(const std::string& interface, std::optional<int> mss) override;
    void remove() override;
    std::vector<IPv4Address> sharedNetworkAddresses() override;

private:
    /// The names of the bridges whose networks share the exit, in order.
    std::vector<std::string> sharedBridges() const;

    std::shared_ptr<CommandRunning> commands;
    std::shared_ptr<FileStoring> files;
    std::string rulesPath;
    AddressSource interfaceAddresses;
};

} // namespace nimbrel
