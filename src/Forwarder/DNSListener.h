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
    DNSListener& operator=(DNSListener&&) noexcept;
    ~DNSListener();

    /// Fresh loops on the same sockets, which stay bound throughout. The loops until now stop listening and end once
    /// their queries have been answered. Unchanged when not one of the fresh loops could start.
    std::optional<std::string> handOver(std::shared_ptr<ForwarderRun> run, int loops,
                                        const ThreadStarter& startThread = startDetached);

    std::vector<ListeningSockets::Endpoint> endpoints() const;
    DNSListenerWork work() const;

private:
    class Service;
    explicit DNSListener(std::shared_ptr<Service> started) : service(std::move(started)) {}
    static tl::expected<std::shared_ptr<Service>, std::string> startService(std::shared_ptr<ListeningSockets> sockets,
                                                                            std::shared_ptr<ForwarderRun> run,
                                                                            const char* threadName, int loops,
                                                                            const ThreadStarter& startThread);

    std::shared_ptr<Service> service;
};

} // namespace nimbrel
