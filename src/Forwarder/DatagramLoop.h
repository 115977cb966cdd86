#pragma once

#include <sys/epoll.h>

#include <list>
#include <unordered_map>

#include "Forwarder/ForwarderRun.h"
#include "Forwarder/ListeningSockets.h"

namespace nimbrel {

/// One of the threads that serve a UDP socket. It waits in one epoll set for the socket and for the upstream replies
/// of the queries that it took in, so that a query costs neither a thread nor a hand-over between threads; a few
/// loops take turns at the socket. Queries under way when the socket closes are still resolved and counted.
class DatagramLoop {
public:
    /// Watches the socket, and `stopSignal` for its closing, from here on.
    DatagramLoop(ListeningSockets& sockets, ForwarderRun& run, int stopSignal);
    DatagramLoop(const DatagramLoop&) = delete;
    DatagramLoop& operator=(const DatagramLoop&) = delete;
    ~DatagramLoop();

    /// Until the socket has closed and the last query taken in has been resolved.
    void run();

private:
    struct Pending;

    void waitAndServe();
    void receiveDatagrams();
    void takeIn(ByteView message, const sockaddr_in& client);
    void awaitReplyBriefly(std::list<Pending>::iterator query);
    void replyFromUpstream(int socket);
    void advanceStages();
    void watchNewSockets(std::list<Pending>::iterator query);
    void finish(std::list<Pending>::iterator pending);
    void stopListening();
    int millisecondsToNextStage() const;

    ListeningSockets& sockets;
    ForwarderRun& shared;
    QueryResolver& resolver;
    FileDescriptor epollSet;
    int stopSignal;
    bool listening;
    std::list<Pending> pending;
    std::unordered_map<int, std::list<Pending>::iterator> bySocket;
    ListeningSockets::Buffer buffer{};
};

} // namespace nimbrel
