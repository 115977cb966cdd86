#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <list>
#include <span>
#include <unordered_map>

#include "Forwarder/ForwarderRun.h"
#include "Forwarder/ListeningSockets.h"
#include "Forwarder/UpstreamSockets.h"

namespace nimbrel {

/// One of the threads that serve a listener's sockets. It waits in one epoll set for the sockets, for the clients'
/// connections that it took in and for the upstream replies of its queries, so that neither a query nor a connection
/// costs a thread or a hand-over between threads; a few loops take turns at the listener. Queries under way when the
/// sockets close are still resolved and counted.
class QueryLoop {
public:
    /// Watches the sockets, and `stopSignal` for their closing, from here on. `busyWatch` is shared by the loops of the
    /// sockets: the one that holds it looks for the next query without sleeping, for a while after an answer.
    QueryLoop(ListeningSockets& sockets, ForwarderRun& run, int stopSignal, std::atomic<bool>& busyWatch);
    QueryLoop(const QueryLoop&) = delete;
    QueryLoop& operator=(const QueryLoop&) = delete;
    ~QueryLoop();

    /// Until the sockets have closed and the last query taken in has been answered.
    void run();

private:
    struct Pending;
    struct Stream;
    using PendingQuery = std::list<Pending>::iterator;
    using ClientStream = std::list<Stream>::iterator;
    /// What a watched socket belongs to.
    struct Owner {
        enum class Role { datagramUpstream, client, streamUpstream } role;
        PendingQuery query;
        ClientStream stream;
    };

    void waitAndServe();
    /// Looks for what comes next without sleeping, for a while; false when nothing came or another loop looks.
    bool serveBusily();
    void serve(std::span<const epoll_event> events);
    void serve(int socket, const Owner& owner);
    void stopListening();
    Seconds nextTime() const;

    void receiveDatagrams();
    void takeIn(ByteView message, const sockaddr_in& client);
    /// True when the query has been answered.
    bool awaitReplyBriefly(PendingQuery query);
    void advanceStages();
    void watchNewSockets(PendingQuery query);
    void finish(PendingQuery query);
    void reply(ByteView message, const sockaddr_in& client);

    void acceptConnections();
    void serveClient(ClientStream stream);
    void takeIn(ClientStream stream, Bytes message);
    void proceedUpstream(ClientStream stream);
    void answer(ClientStream stream, std::optional<Bytes> reply);
    void watchClient(ClientStream stream, std::uint32_t events);
    void watchUpstream(ClientStream stream);
    void advanceStreams();
    void close(ClientStream stream);

    ListeningSockets& sockets;
    ForwarderRun& shared;
    QueryResolver& resolver;
    FileDescriptor epollSet;
    int stopSignal;
    std::atomic<bool>& busyWatch;
    /// Whether the last turn sent an answer, after which the client's next query tends to follow at once.
    bool answered = false;
    bool listening;
    Seconds acceptPausedUntil = 0;
    /// Whether the last upstream reply came while the loop could have looked for it.
    bool upstreamIsNear = true;
    /// Before the queries, which use them.
    UpstreamSockets upstreamSockets;
    std::list<Pending> pending;
    std::list<Stream> streams;
    std::unordered_map<int, Owner> owners;
    ListeningSockets::Buffer buffer{};
};

} // namespace nimbrel
