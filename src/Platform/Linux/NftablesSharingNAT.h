#pragma once

#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/ExitSharingNATManaging.h"

namespace nimbrel {

/// An nftables table of our own, "ip nimbrel". Forwarding is for whoever shares the connection to switch on.
class NftablesSharingNAT final : public ExitSharingNATManaging {
public:
    explicit NftablesSharingNAT(std::shared_ptr<CommandRunning> runner) : commands(std::move(runner)) {}

    std::optional<std::string> apply(const std::string& interface, std::optional<int> mss) override;
    void remove() override;
    /// The private addresses of the bridges, the physical network's apart.
    std::vector<IPv4Address> sharedNetworkAddresses() override;

private:
    std::shared_ptr<CommandRunning> commands;
};

} // namespace nimbrel
