#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Net/IPv4Address.h"

namespace nimbrel {

/// Lets the machines behind this one (virtual machines, a shared connection) use the exit.
class ExitSharingNATManaging {
public:
    virtual ~ExitSharingNATManaging() = default;

    /// Translates what leaves through the tunnel interface and clamps its TCP segments to `mss`, replacing the rules
    /// of an earlier call. Gives why it failed.
    virtual std::optional<std::string> apply(const std::string& interface, std::optional<int> mss) = 0;
    /// Also removes the rules of an earlier run; harmless when there are none.
    virtual void remove() = 0;
    /// Whether the rules of the last `apply` still stand, or none were applied. Another program may remove them.
    virtual bool stillApplied() { return true; }
    /// This machine's addresses on the networks that it shares its connection with.
    virtual std::vector<IPv4Address> sharedNetworkAddresses() = 0;
};

class NoExitSharingNAT final : public ExitSharingNATManaging {
public:
    std::optional<std::string> apply(const std::string&, std::optional<int>) override { return std::nullopt; }
    void remove() override {}
    std::vector<IPv4Address> sharedNetworkAddresses() override { return {}; }
};

} // namespace nimbrel
