#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "Forwarder/ForwarderRun.h"
#include "Forwarder/ListeningSockets.h"

namespace nimbrel {

/// The clients' TCP connections of one loop, and their queries upstream. The loop waits for their sockets in its
/// epoll set, and hands each that is ready here. A connection's queries are answered one after the other, in order;
/// each turn reads only a few of them, so that one connection that streams cannot keep the loop from the rest.
class StreamClients {
public:
    /// `wakeUp` is written to when one of their slots is taken over.
    StreamClients(ListeningSockets& sockets, ForwarderRun& run, int epollSet, std::uint64_t connectionsTag, int wakeUp);
    StreamClients(const StreamClients&) = delete;
    StreamClients& operator=(const StreamClients&) = delete;
    ~StreamClients();

    void acceptConnections();
    /// False for a socket that is none of theirs.
    bool serve(int socket);
    /// What is due by now: timers, the end of a pause in accepting, connections or queries whose slot went to
    /// another.
    void advance();
    /// A connection ends before its next query; one with a query in hand still gets its answer.
    void stopListening();
    Seconds nextTime() const;
    bool isEmpty() const { return streams.empty(); }

private:
    struct Stream;
    using ClientStream = std::list<Stream>::iterator;
    struct Watched {
        ClientStream stream;
        bool isUpstream;
    };

    void serveClient(ClientStream stream);
    /// False when the connection has been closed.
    bool writeUnsent(ClientStream stream, Seconds now);
    /// False when the connection has been closed.
    bool takeIn(ClientStream stream, Bytes message);
    void ask(ClientStream stream, DNSQuery query, QueryResolver::Destination destination);
    void proceedUpstream(ClientStream stream);
    void answer(ClientStream stream, std::optional<Bytes> reply);
    void watchClient(ClientStream stream, std::uint32_t events);
    void watchUpstream(ClientStream stream);
    void endAsked(ClientStream stream, std::optional<UpstreamReply> reply);
    void close(ClientStream stream);

    ListeningSockets& sockets;
    ForwarderRun& shared;
    QueryResolver& resolver;
    const int epollSet;
    const std::uint64_t connectionsTag;
    const int wakeUp;
    const SenderOrigin origin;
    bool listening = true;
    Seconds acceptPausedUntil = 0;
    std::list<Stream> streams;
    std::unordered_map<int, Watched> watched;
};

} // namespace nimbrel
