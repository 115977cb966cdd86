#pragma once

#include <memory>
#include <set>

#include "Net/IPv4Network.h"
#include "Platform/CommandRunning.h"
#include "Platform/ExitSharingNATManaging.h"

namespace nimbrel {

/// Bridge names and the private networks on them.
using SharedNetworks = std::set<std::pair<std::string, IPv4Network>>;

/// An nftables table of our own, "ip nimbrel", made only while a bridge shares the connection. Forwarding is for
/// whoever shares the connection to switch on.
class NftablesSharingNAT final : public ExitSharingNATManaging {
public:
    explicit NftablesSharingNAT(std::shared_ptr<CommandRunning> runner) : commands(std::move(runner)) {}

    std::optional<std::string> apply(const std::string& interface, std::optional<int> mss) override;
    void remove() override;
    /// Lists the table, which starts `nft`.
    bool stillApplied() override;
    /// Whether our table stands, whoever made it.
    bool tableIsThere();
    /// The private addresses of the bridges, the physical network's apart. Applied rules are brought up to date with
    /// them on the way, for the engine asks for them whenever the network may have changed.
    std::vector<IPv4Address> sharedNetworkAddresses() override;

private:
    struct Applied {
        std::string interface;
        std::optional<int> mss;
        SharedNetworks shared;
    };

    void followBridges();

    std::shared_ptr<CommandRunning> commands;
    std::optional<Applied> applied;
    /// Whether this run has made the table and not removed it since.
    bool tableStands = false;
};

} // namespace nimbrel
