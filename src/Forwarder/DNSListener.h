#pragma once

#include "Forwarder/ForwarderRun.h"
#include "Forwarder/ListeningSockets.h"

namespace nimbrel {

/// Serves one address over UDP and TCP for as long as it exists. Queries under way when it goes are still resolved
/// and counted, but no datagram is sent for them. `loops` threads take turns at the sockets.
class DNSListener {
public:
    DNSListener(std::unique_ptr<ListeningSockets> sockets, std::shared_ptr<ForwarderRun> run, const char* threadName,
                int loops);
    DNSListener(DNSListener&&) noexcept = default;
    ~DNSListener();

    std::vector<ListeningSockets::Endpoint> endpoints() const;

private:
    class Service;
    std::shared_ptr<Service> service;
};

} // namespace nimbrel
