#pragma once

#include <functional>
#include <memory>

#include "Base/UUID.h"
#include "Platform/WireGuardValues.h"

namespace nimbrel {

class ManagedProcess;

/// One running WireGuard program. Called on the engine queue.
class WireGuardTunnel {
public:
    virtual ~WireGuardTunnel() = default;

    virtual std::shared_ptr<ManagedProcess> handle() const = 0;
    /// Nothing until the program has created the interface and opened its control socket.
    virtual std::optional<std::string> interfaceName() = 0;
    /// Replaces the peer, and with it the current handshake.
    virtual std::optional<WireGuardFailure> configure(const WireGuardPeerConfig& peer,
                                                      const std::string& interface) = 0;
    /// Sets the key, the address and the MTU, and brings the interface up.
    virtual std::optional<WireGuardFailure> configureInterface(const WireGuardInterfaceConfig& config,
                                                               const std::string& interface) = 0;
    virtual std::optional<WireGuardFailure> setMTU(int mtu, const std::string& interface) = 0;
    /// Nothing when it cannot be read.
    virtual std::optional<WireGuardUAPI::Response> status(const std::string& interface) = 0;
};

/// The program behind the exit session. Called on the engine queue.
class WireGuardDriving {
public:
    virtual ~WireGuardDriving() = default;

    virtual std::string programName() const = 0;
    virtual std::string interfaceKind() const = 0;
    /// Throws when the program cannot be started. The callbacks arrive on other threads.
    virtual std::shared_ptr<WireGuardTunnel> start(UUID session, std::function<void(std::string)> onLine,
                                                   std::function<void(std::int32_t)> onDown) = 0;
    /// Removes what earlier runs of the program left behind, and gives a text for each item.
    virtual std::vector<std::string> removeLeftovers() { return {}; }
    /// Whether the mask relay serves only the first local sender that it hears.
    virtual bool hardensMaskRelay() const { return false; }
};

} // namespace nimbrel
