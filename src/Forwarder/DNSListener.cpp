#include "Forwarder/DNSListener.h"

#include <sys/eventfd.h>

#include <thread>

#include "Base/ThreadName.h"
#include "Forwarder/QueryLoop.h"
#include "Localization/L10n.h"

namespace nimbrel {
/// Owned by its threads. The loops wait on the sockets themselves and whichever takes in a query also answers it:
/// handing it to another thread would add a wake-up to the latency of every query.
class DNSListener::Service : public std::enable_shared_from_this<Service> {
public:
    Service(std::shared_ptr<ListeningSockets> bound, std::shared_ptr<ForwarderRun> shared, const char* name)
        : sockets(std::move(bound)),
          run(std::move(shared)),
          threadName(name),
          stopSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    /// The number of loops that run, and the reason why the last one that could not start did not.
    std::pair<int, std::string> start(int loops, const ThreadStarter& startThread) {
        int started = 0;
        std::string failure;
        for (int count = 0; count < loops; ++count) {
            // Made here, so that the sockets are watched before anyone can close them.
            // The first loop that runs takes the datagrams throughout.
            auto loop = std::make_shared<QueryLoop>(*sockets, *run, stopSignal.get(), busyWatch, takers, started == 0);
            auto error = startThread([self = shared_from_this(), loop]() mutable {
                nameThisThread(self->threadName);
                // The loop points into the service, so it has to go first.
                loop->run();
                loop.reset();
            });
            if (error) {
                failure = *error;
            } else {
                ++started;
            }
        }
        return {started, failure};
    }

    void stop() {
        sockets->close();
        stopLoops();
    }
    /// The loops stop listening, and leave the sockets open for others.
    void stopLoops() {
        std::uint64_t once = 1;
        // Wakes every loop; the closing itself wakes only one.
        [[maybe_unused]] auto written = ::write(stopSignal.get(), &once, sizeof once);
    }
    const std::shared_ptr<ListeningSockets>& served() const { return sockets; }
    const char* name() const { return threadName; }
    std::vector<ListeningSockets::Endpoint> endpoints() const { return sockets->endpoints(); }
    DNSListenerWork work() const { return sockets->work(); }

private:
    const std::shared_ptr<ListeningSockets> sockets;
    const std::shared_ptr<ForwarderRun> run;
    const char* const threadName;
    const FileDescriptor stopSignal;
    std::atomic<bool> busyWatch = false;
    DatagramTakers takers;
};

std::optional<std::string> startDetached(std::function<void()> body) try {
    std::thread(std::move(body)).detach();
    return std::nullopt;
} catch (const std::system_error& error) {
    return error.code().message();
}

tl::expected<std::shared_ptr<DNSListener::Service>, std::string> DNSListener::startService(
    std::shared_ptr<ListeningSockets> sockets, std::shared_ptr<ForwarderRun> run, const char* threadName, int loops,
    const ThreadStarter& startThread) {
    auto service = std::make_shared<Service>(std::move(sockets), std::move(run), threadName);
    auto [started, failure] = service->start(loops, startThread);
    if (started > 0) return service;
    service->stopLoops();
    return tl::unexpected(tr("не удалось запустить потоки DNS: %@", failure));
}

tl::expected<DNSListener, std::string> DNSListener::start(std::unique_ptr<ListeningSockets> sockets,
                                                          std::shared_ptr<ForwarderRun> run, const char* threadName,
                                                          int loops, const ThreadStarter& startThread) {
    std::shared_ptr<ListeningSockets> shared = std::move(sockets);
    auto service = startService(shared, std::move(run), threadName, loops, startThread);
    if (service) return DNSListener(std::move(*service));
    shared->close();
    return tl::unexpected(service.error());
}

std::optional<std::string> DNSListener::handOver(std::shared_ptr<ForwarderRun> run, int loops,
                                                 const ThreadStarter& startThread) {
    auto fresh = startService(service->served(), std::move(run), service->name(), loops, startThread);
    if (!fresh) return fresh.error();
    std::exchange(service, std::move(*fresh))->stopLoops();
    return std::nullopt;
}

DNSListener& DNSListener::operator=(DNSListener&& other) noexcept {
    if (this != &other) {
        if (service) service->stop();
        service = std::move(other.service);
    }
    return *this;
}

DNSListener::~DNSListener() {
    if (service) service->stop();
}

std::vector<ListeningSockets::Endpoint> DNSListener::endpoints() const {
    return service->endpoints();
}

DNSListenerWork DNSListener::work() const {
    return service->work();
}

} // namespace nimbrel
