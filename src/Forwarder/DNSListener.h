#pragma once

#include "Forwarder/ListeningSockets.h"
#include "Forwarder/Places.h"
#include "Forwarder/QueryResolver.h"

namespace nimbrel {

/// What the listeners of one run of the forwarder share. Queries left over from an earlier run take no place in it.
struct ForwarderRun {
    explicit ForwarderRun(std::shared_ptr<QueryResolver> shared)
        : resolver(std::move(shared)), queries(resolver->timing.maxInFlight), connections(resolver->timing.maxTCP) {}

    std::shared_ptr<QueryResolver> resolver;
    Places queries;
    Places connections;
};

/// Serves one address over UDP and TCP for as long as it exists. Queries under way when it goes are still resolved
/// and counted, but no datagram is sent for them.
class DNSListener {
public:
    DNSListener(std::unique_ptr<ListeningSockets> sockets, std::shared_ptr<ForwarderRun> run, const char* threadName);
    DNSListener(DNSListener&&) noexcept = default;
    ~DNSListener();

    std::vector<ListeningSockets::Endpoint> endpoints() const;

private:
    class Service;
    std::shared_ptr<Service> service;
};

} // namespace nimbrel
