#include "Forwarder/DNSListener.h"

#include <sys/eventfd.h>

#include <functional>
#include <thread>

#include "Base/ThreadName.h"
#include "Forwarder/DatagramLoop.h"
#include "Forwarder/StreamFraming.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

using Transport = QueryResolver::Transport;

constexpr Seconds replyWriteLimit = 2;

/// A connection's sender, found out when it is first needed and then kept.
class SenderOnce {
public:
    SenderOnce(int protocol, const sockaddr_in& local, const sockaddr_in& remote)
        : transport(protocol), ours(local), theirs(remote) {}

    Sender operator()() {
        if (!known) known = senderOf(transport, ours, theirs);
        return *known;
    }

private:
    int transport;
    sockaddr_in ours;
    sockaddr_in theirs;
    std::optional<Sender> known;
};

} // namespace

/// Owned by its threads. The UDP loops wait on the socket itself and whichever receives a query also answers it:
/// handing it to another thread would add a wake-up to the latency of every query.
class DNSListener::Service : public std::enable_shared_from_this<Service> {
public:
    Service(std::unique_ptr<ListeningSockets> bound, std::shared_ptr<ForwarderRun> shared, const char* name)
        : sockets(std::move(bound)),
          run(std::move(shared)),
          resolver(*run->resolver),
          threadName(name),
          stopSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void start(int datagramLoops) {
        for (int count = 0; count < datagramLoops; ++count) {
            // Made here, so that the socket is watched before anyone can close it.
            auto loop = std::make_unique<DatagramLoop>(*sockets, *run, stopSignal.get());
            startThread([loop = std::move(loop)] { loop->run(); });
        }
        startThread([this] { acceptConnections(); });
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

    void acceptConnections() {
        while (sockets->isOpen()) {
            auto [stream, peer] = sockets->accept();
            if (!stream) {
                // Out of descriptors, accept fails again at once.
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            SenderOnce sender(IPPROTO_TCP, sockets->local(), peer);
            if (auto place = run->connections.take(std::ref(sender))) {
                startThread([this, client = std::move(stream), place = std::move(place), sender]() mutable {
                    converse(client.get(), sender);
                });
            }
        }
    }

    void converse(int client, SenderOnce& sender) {
        const DNSForwarderTiming& timing = resolver.timing;
        // The time that a query takes counts as idle, so that a client cannot hold its place by asking slowly.
        for (Deadline idle(timing.tcpIdle);
             sockets->isOpen() && !idle.expired() && Sockets::waitReadable(client, idle.remaining());) {
            auto length = StreamFraming::readLength(client, Deadline(timing.tcpBudget));
            auto message =
                length ? StreamFraming::readExact(client, *length, Deadline(timing.tcpBudget)) : std::nullopt;
            // A query in hand when the forwarder stops is still answered and counted; the loop then ends.
            if (!message) return;
            idle = Deadline(timing.tcpIdle);
            auto reply = answer(*message, std::ref(sender));
            // After half a frame the client could not make sense of another.
            if (reply && !StreamFraming::writeFrame(client, *reply, Deadline(replyWriteLimit))) return;
        }
    }

    template <class Identify>
    std::optional<Bytes> answer(ByteView message, const Identify& sender) {
        auto query = DNSQuery::parse(message);
        if (!query) return std::nullopt;
        // No reply could ever match a question that does not read, so forwarding it would only hold a place until
        // the deadline.
        if (!query->question()) return query->formatError();
        // The self-test takes no place: a silent upstream fills them all, and must not look like a dead forwarder.
        if (auto reply = resolver.answerLocally(*query)) return reply;
        auto place = run->queries.take(sender);
        if (!place) return resolver.fail(*query);
        return resolver.forward(*query, Transport::tcp);
    }

    const std::unique_ptr<ListeningSockets> sockets;
    const std::shared_ptr<ForwarderRun> run;
    QueryResolver& resolver;
    const char* const threadName;
    const FileDescriptor stopSignal;
};

DNSListener::DNSListener(std::unique_ptr<ListeningSockets> sockets, std::shared_ptr<ForwarderRun> run,
                         const char* threadName, int datagramLoops)
    : service(std::make_shared<Service>(std::move(sockets), std::move(run), threadName)) {
    service->start(datagramLoops);
}

DNSListener::~DNSListener() {
    if (service) service->stop();
}

std::vector<ListeningSockets::Endpoint> DNSListener::endpoints() const {
    return service->endpoints();
}

} // namespace nimbrel
