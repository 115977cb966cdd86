#include "Engine/TunnelTraffic.h"

namespace nimbrel::TunnelTraffic {

Verdict verdict(std::optional<InterfaceTraffic> baseline, std::optional<InterfaceTraffic> current,
                Seconds connectedFor) {
    constexpr Seconds patience = 20;
    constexpr std::uint64_t enoughSent = 3;

    if (!baseline || !current) return Verdict::undecided;
    if (current->inputPackets != baseline->inputPackets) return Verdict::trafficSeen;
    // A counter that went backwards wraps to a huge difference.
    std::uint64_t sent = current->outputPackets - baseline->outputPackets;
    bool silent = connectedFor >= patience && sent >= enoughSent && sent < UINT32_MAX;
    return silent ? Verdict::gatewaySilent : Verdict::undecided;
}

} // namespace nimbrel::TunnelTraffic
