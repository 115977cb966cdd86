#pragma once

#include <thread>

#include "Base/FileDescriptor.h"
#include "Platform/MaskRelaying.h"

namespace nimbrel {

/// A loopback relay on a thread of its own. It passes datagrams unchanged: it disguises nothing.
class WireGuardMaskRelay final : public MaskRelaying {
public:
    ~WireGuardMaskRelay() override { stop(); }

    std::uint16_t start(IPv4Address server, std::uint16_t port) override;
    void stop() override;

private:
    std::thread worker;
    /// The worker ends when this end of a socket pair closes.
    FileDescriptor keepsWorkerAlive;
};

} // namespace nimbrel
