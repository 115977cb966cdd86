#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/PacketFence.h"

namespace nimbrel {

/// What making the fence whole did: one text an object.
struct FenceRepair {
    std::vector<std::string> putBack;
    /// Each with why.
    std::vector<std::string> notPutBack;

    bool empty() const { return putBack.empty() && notPutBack.empty(); }
    void merge(const FenceRepair& other) {
        putBack.insert(putBack.end(), other.putBack.begin(), other.putBack.end());
        notPutBack.insert(notPutBack.end(), other.notPutBack.begin(), other.notPutBack.end());
    }
    bool operator==(const FenceRepair&) const = default;
};

/// What the removal of objects that nothing wants any more did: one text an object.
struct FenceRemoval {
    std::vector<std::string> rules;
    /// Of every table but the main one, whose routes the reconciler's are; the name hold's route too.
    std::vector<std::string> routes;
    /// Each with why.
    std::vector<std::string> notRemoved;

    bool empty() const { return rules.empty() && routes.empty() && notRemoved.empty(); }
    void merge(const FenceRemoval& other) {
        rules.insert(rules.end(), other.rules.begin(), other.rules.end());
        routes.insert(routes.end(), other.routes.begin(), other.routes.end());
        notRemoved.insert(notRemoved.end(), other.notRemoved.begin(), other.notRemoved.end());
    }
};

/// The one owner of every object that the kill switch and the exit put in place on the machine beside the main
/// table's routes, which the engine's reconciler owns: the kernel's, in two layers, the rules and routes and the packet
/// filter's table, each of which alone refuses what the tunnels must carry. A stop, a clean-up and the recovery at a
/// start all ask it, so that none of them forgets an object that another knows.
class FenceKeeping {
public:
    virtual ~FenceKeeping() = default;

    /// Puts back the rules and routes that another program took of what stands now, and removes those of ours that
    /// stand where nothing wants them.
    virtual FenceRepair restoreAndPrune() = 0;
    /// Once the engine's first reconciliation has decided what is wanted at a start that held the run before's
    /// protection: removes each object of ours that nobody keeps any more, such as the rules of a session that stayed
    /// off, or the name hold's route when nothing is held.
    virtual FenceRemoval removeUnwanted() = 0;
    /// What of ours stands on the machine or is still owed to it, one text each; empty when nothing is.
    virtual std::vector<std::string> list() = 0;
    /// Removes every object of ours in the kernel. The system's settings are the engine's to put back, through their
    /// records, so those still owed are only listed: gives what is still left, as `list`.
    virtual std::vector<std::string> removeAllButSettings() = 0;

    /// The packet filter's layer from now on. Gives why it could not be made, if it could not.
    virtual std::optional<std::string> fencePackets(const PacketFence& /*wanted*/) { return std::nullopt; }
    /// Lets the direct list's new addresses pass the exit's refusal at once, before their routes go in.
    virtual void letThrough(std::span<const IPv4Network> /*hosts*/) {}
    /// Puts the packet filter's layer back where another program changed it.
    virtual FenceRepair restorePacketFilter() { return {}; }
    /// Where a rule of another program ahead of ours sends `destination` past `link` (past every link of ours when
    /// there is none), that rule, as `ip rule` shows it.
    virtual std::optional<std::string> detour(IPv4Address /*destination*/, const std::optional<std::string>& /*link*/) {
        return std::nullopt;
    }
};

} // namespace nimbrel
