#include "Forwarder/DNSListener.h"

#include <thread>

#include "Base/ScopeExit.h"
#include "Base/ThreadName.h"
#include "Forwarder/StreamFraming.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

using Transport = QueryResolver::Transport;

constexpr int spareReceivers = 2;
constexpr Seconds surplusLifetime = 0.1;
constexpr Seconds replyWriteLimit = 2;

} // namespace

/// Owned by its threads. All UDP workers wait on the socket itself and whoever receives a query also answers it:
/// handing it to another thread would add a wake-up to the latency of every query.
class DNSListener::Service : public std::enable_shared_from_this<Service> {
public:
    Service(std::unique_ptr<ListeningSockets> bound, std::shared_ptr<ForwarderRun> shared, const char* name)
        : sockets(std::move(bound)), run(std::move(shared)), resolver(*run->resolver), threadName(name) {}

    void start() {
        addReceiver();
        startThread([this] { acceptConnections(); });
    }

    void stop() { sockets->close(); }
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

    void addReceiver() {
        ++freeReceivers;
        if (!startThread([this] { receiveDatagrams(); })) --freeReceivers;
    }

    void leaveSocket() {
        int left = --freeReceivers;
        if (left < spareReceivers) lastShortage = Clock::system().uptime();
        if (left == 0) addReceiver();
    }

    /// The system wakes the waiting workers in turn, so those left over from a burst would never fall idle, and each
    /// query would meet a cold thread.
    bool retireReceiver() {
        int count = freeReceivers;
        return count > spareReceivers && Clock::system().uptime() - lastShortage > surplusLifetime &&
               freeReceivers.compare_exchange_strong(count, count - 1);
    }

    void receiveDatagrams() {
        ListeningSockets::Buffer buffer;
        while (sockets->isOpen() && !retireReceiver()) {
            auto datagram = sockets->receive(buffer);
            if (!datagram) continue;
            if (auto reply = answer(datagram->message, Transport::udp)) sockets->send(*reply, datagram->sender);
        }
    }

    void acceptConnections() {
        while (sockets->isOpen()) {
            FileDescriptor client = sockets->accept();
            if (!client) {
                // Out of descriptors, accept fails again at once.
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } else if (auto place = run->connections.take()) {
                startThread([this, client = std::move(client), place = std::move(place)] { converse(client.get()); });
            }
        }
    }

    void converse(int client) {
        const DNSForwarderTiming& timing = resolver.timing;
        while (sockets->isOpen() && Sockets::waitReadable(client, timing.tcpIdle)) {
            auto length = StreamFraming::readLength(client, Deadline(timing.tcpBudget));
            auto message =
                length ? StreamFraming::readExact(client, *length, Deadline(timing.tcpBudget)) : std::nullopt;
            // A query in hand when the forwarder stops is still answered and counted; the loop then ends.
            if (!message) return;
            auto reply = answer(*message, Transport::tcp);
            // After half a frame the client could not make sense of another.
            if (reply && !StreamFraming::writeFrame(client, *reply, Deadline(replyWriteLimit))) return;
        }
    }

    std::optional<Bytes> answer(ByteView message, Transport transport) {
        auto query = DNSQuery::parse(message);
        if (!query) return std::nullopt;
        // The self-test takes no place: a silent upstream fills them all, and must not look like a dead forwarder.
        if (auto reply = resolver.answerLocally(*query)) return reply;
        auto place = run->queries.take();
        if (!place) return resolver.fail(*query);
        if (transport == Transport::tcp) return resolver.forward(*query, transport);

        leaveSocket();
        ScopeExit backAtTheSocket([this] { ++freeReceivers; });
        return resolver.forward(*query, transport);
    }

    const std::unique_ptr<ListeningSockets> sockets;
    const std::shared_ptr<ForwarderRun> run;
    QueryResolver& resolver;
    const char* const threadName;
    /// UDP workers that are not waiting for an upstream; there is always one.
    std::atomic<int> freeReceivers = 0;
    std::atomic<Seconds> lastShortage = 0;
};

DNSListener::DNSListener(std::unique_ptr<ListeningSockets> sockets, std::shared_ptr<ForwarderRun> run,
                         const char* threadName)
    : service(std::make_shared<Service>(std::move(sockets), std::move(run), threadName)) {
    service->start();
}

DNSListener::~DNSListener() {
    if (service) service->stop();
}

std::vector<ListeningSockets::Endpoint> DNSListener::endpoints() const {
    return service->endpoints();
}

} // namespace nimbrel
