#pragma once

#include <tl/expected.hpp>

#include "Forwarder/ForwarderRun.h"
#include "Forwarder/ListeningSockets.h"
#include "Forwarder/ThreadStarter.h"

namespace nimbrel {

/// Serves one address over UDP and TCP for as long as it exists. Queries under way when it goes are still resolved
/// and counted, but no datagram is sent for them. `loops` threads take turns at the sockets.
class DNSListener {
public:
    /// Fails, and closes the sockets, when not one of the loops could start: a listener that answers nothing would
    /// look like one that works. With some of them it makes do.
    static tl::expected<DNSListener, std::string> start(std::unique_ptr<ListeningSockets> sockets,
                                                        std::shared_ptr<ForwarderRun> run, const char* threadName,
                                                        int loops, const ThreadStarter& startThread = startDetached);
    DNSListener(DNSListener&&) noexcept = default;
    ~DNSListener();

    std::vector<ListeningSockets::Endpoint> endpoints() const;

private:
    class Service;
    explicit DNSListener(std::shared_ptr<Service> started) : service(std::move(started)) {}

    std::shared_ptr<Service> service;
};

} // namespace nimbrel
