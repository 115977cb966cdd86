#include "Forwarder/DNSListener.h"

#include <sys/eventfd.h>

#include <thread>

#include "Base/ThreadName.h"
#include "Forwarder/QueryLoop.h"

namespace nimbrel {
/// Owned by its threads. The loops wait on the sockets themselves and whichever takes in a query also answers it:
/// handing it to another thread would add a wake-up to the latency of every query.
class DNSListener::Service : public std::enable_shared_from_this<Service> {
public:
    Service(std::unique_ptr<ListeningSockets> bound, std::shared_ptr<ForwarderRun> shared, const char* name)
        : sockets(std::move(bound)),
          run(std::move(shared)),
          threadName(name),
          stopSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void start(int loops) {
        for (int count = 0; count < loops; ++count) {
            // Made here, so that the sockets are watched before anyone can close them.
            auto loop = std::make_unique<QueryLoop>(*sockets, *run, stopSignal.get(), busyWatch);
            startThread([loop = std::move(loop)] { loop->run(); });
        }
    }

    void stop() {
        sockets->close();
        std::uint64_t once = 1;
        // Wakes every loop; the closing itself wakes only one.
        [[maybe_unused]] auto written = ::write(stopSignal.get(), &once, sizeof once);
    }
    std::vector<ListeningSockets::Endpoint> endpoints() const { return sockets->endpoints(); }

private:
    /// False when the system has no thread to give; the forwarder then makes do with those it has.
    template <class Body>
    bool startThread(Body body) try {
        std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
            nameThisThread(self->threadName);
            // What the body holds points into the service, so it has to go first.
            Body(std::move(body))();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }

    const std::unique_ptr<ListeningSockets> sockets;
    const std::shared_ptr<ForwarderRun> run;
    const char* const threadName;
    const FileDescriptor stopSignal;
    std::atomic<bool> busyWatch = false;
};

DNSListener::DNSListener(std::unique_ptr<ListeningSockets> sockets, std::shared_ptr<ForwarderRun> run,
                         const char* threadName, int loops)
    : service(std::make_shared<Service>(std::move(sockets), std::move(run), threadName)) {
    service->start(loops);
}

DNSListener::~DNSListener() {
    if (service) service->stop();
}

std::vector<ListeningSockets::Endpoint> DNSListener::endpoints() const {
    return service->endpoints();
}

} // namespace nimbrel
