/*
 * Keeps the tunnel and segment size of the last successful apply in memory instead of setting up
 * NAT rules.
 */
#pragma once

#include "Platform/ExitSharingNATManaging.h"

namespace nimbrel::test {

class FakeSharingNAT final : public ExitSharingNATManaging {
public:
    std::optional<std::string> apply(const std::string& tunnel, std::optional<int> segmentSize) override {
        // A failed apply changes nothing, so rules applied earlier still count as in force.
        if (failure) return failure;
        interface = tunnel;
        mss = segmentSize;
        return std::nullopt;
    }
    // The segment size stays behind, so only the interface tells whether rules are in force.
    void remove() override { interface.reset(); }
    bool stillApplied() override { return interface.has_value(); }
    std::vector<IPv4Address> sharedNetworkAddresses() override { return sharedAddresses; }

    std::optional<std::string> failure;
    std::vector<IPv4Address> sharedAddresses;

    /// Present while the rules are in force.
    std::optional<std::string> interface;
    std::optional<int> mss;
};

} // namespace nimbrel::test
