#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <list>
#include <span>
#include <unordered_map>

#include "Forwarder/DatagramTakers.h"
#include "Forwarder/ForwarderRun.h"
#include "Forwarder/ListeningSockets.h"
#include "Forwarder/StreamClients.h"
#include "Forwarder/UpstreamSockets.h"

namespace nimbrel {

/// One of the threads that serve a listener's sockets. It waits in one epoll set for the sockets, for the clients'
/// connections that it took in and for the upstream replies of its queries, so that neither a query nor a connection
/// costs a thread or a hand-over between threads; a few loops take turns at the listener, the first always and the
/// others while `DatagramTakers` calls them in. The datagrams are served here, the connections by `StreamClients`.
/// Queries under way when the sockets close are still resolved and counted.
class QueryLoop {
public:
    /// Watches the sockets, and `stopSignal` for their closing, from here on. `busyWatch` is shared by the loops of the
    /// sockets: the one that holds it looks for the next query without sleeping, for a while after an answer. So are
    /// `takers`, of which this loop may be the first.
    QueryLoop(ListeningSockets& sockets, ForwarderRun& run, int stopSignal, std::atomic<bool>& busyWatch,
              DatagramTakers& takers, bool takesFirst);
    QueryLoop(const QueryLoop&) = delete;
    QueryLoop& operator=(const QueryLoop&) = delete;
    ~QueryLoop();

    /// Until the sockets have closed and the last query taken in has been answered.
    void run();

private:
    struct Pending;
    /// Whether looking without sleeping has lately found what it looked for. One that finds nothing costs the whole
    /// spin on top of the sleep, and a client that asks at a pace can make nearly every spin such; after one, only
    /// every so many chances are taken, until a spin finds something again.
    class SpinWorth {
    public:
        bool isWorthIt() { return paid || ++passedOver % retryEvery == 0; }
        void note(bool found) {
            paid = found;
            passedOver = 0;
        }

    private:
        static constexpr int retryEvery = 64;
        bool paid = true;
        int passedOver = 0;
    };

    using PendingQuery = std::list<Pending>::iterator;

    void waitAndServe();
    /// Starts or stops waiting for the datagrams, as the first loop has called the others in or let them go.
    void followTheTakers();
    /// At the end of a turn: what it kept the loop busy for, without looking for what had not come yet.
    void noteBusyTurn();
    /// Looks for what comes next without sleeping, for a while: whether something came; nothing when another loop
    /// looks.
    std::optional<bool> serveBusily();
    void serve(std::span<const epoll_event> events);
    void stopListening();
    Seconds nextTime() const;

    void receiveDatagrams();
    void takeIn(ByteView message, const sockaddr_in& client);
    /// True when the query has been answered.
    bool awaitReplyBriefly(PendingQuery query);
    void advanceStages();
    void watchNewSockets(PendingQuery query);
    void finish(PendingQuery query);
    /// The reply goes with the others of the turn.
    void reply(Bytes message, const sockaddr_in& client);
    /// At the end of a turn, before the loop looks for more or sleeps.
    void sendReplies();
    /// Reads the signal that one of the loop's slots went to a newcomer; its work ends at the next turn.
    void noteTakenOver();

    ListeningSockets& sockets;
    ForwarderRun& shared;
    QueryResolver& resolver;
    FileDescriptor epollSet;
    int stopSignal;
    /// Written when a slot of one of the loop's queries or connections is taken over.
    FileDescriptor takenOverSignal;
    std::atomic<bool>& busyWatch;
    DatagramTakers& takers;
    const bool takesFirst;
    bool takesDatagrams;
    /// When the turn's work began, and how much of it was spent looking for a reply that had not come yet.
    Seconds turnBegan = 0;
    Seconds spun = 0;
    const SenderOrigin origin;
    /// Whether the last turn sent an answer, after which the client's next query tends to follow at once.
    bool answered = false;
    Seconds answeredAt = -std::numeric_limits<Seconds>::infinity();
    /// Whether the last query came right after an answer: only then does looking for the next one, or for a nearby
    /// upstream's reply, without sleeping pay.
    bool askedAtOnce = true;
    bool listening;
    /// Whether the last upstream reply came while the loop could have looked for it.
    bool upstreamIsNear = true;
    SpinWorth nextQuerySpin;
    SpinWorth upstreamReplySpin;
    /// Before the queries, which use them.
    UpstreamSockets upstreamSockets;
    std::list<Pending> pending;
    StreamClients streams;
    /// The upstream sockets of the datagrams' queries.
    std::unordered_map<int, PendingQuery> owners;
    std::vector<ListeningSockets::Reply> replies;
    ListeningSockets::Buffer buffer{};
    /// Datagrams taken in one turn, so that upstream replies are not kept waiting behind a flood.
    static constexpr std::size_t takenPerTurn = 32;
    std::array<ListeningSockets::Buffer, takenPerTurn> batch{};
};

} // namespace nimbrel
