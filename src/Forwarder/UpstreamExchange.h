#pragma once

#include <array>
#include <memory>

#include "Forwarder/DNSForwarderTiming.h"
#include "Forwarder/DNSQuery.h"
#include "Forwarder/UpstreamSockets.h"
#include "Platform/DNSForwarding.h"

namespace nimbrel {

struct UpstreamReply {
    Bytes message;
    IPv4Address server;
};

/// Whether asking another server would be pointless: neither a SERVFAIL nor a REFUSED.
bool isFinal(const UpstreamReply& reply);

/// Asks the first server, then the others, then all again, and takes the first reply that matches the query. A
/// SERVFAIL or REFUSED is given only when nothing better has come by the deadline. The upstream has a server. While
/// nothing could be sent, the next stage is asked at once, and when no server could be asked at all the exchange
/// ends at once: no reply can come, and waiting would only hold the query's slot.
///
/// It waits for nobody: whoever drives it watches its sockets, hands over each that becomes readable, and calls
/// `advance` when `nextTime` has come. The query, the upstream and the sockets must outlive it.
class StagedUDPExchange {
public:
    /// Asks the first server at once, from a socket of `sockets`.
    StagedUDPExchange(const DNSQuery& query, const DNSUpstream& upstream, const DNSForwarderTiming& timing,
                      UpstreamSockets& sockets);
    StagedUDPExchange(const StagedUDPExchange&) = delete;
    StagedUDPExchange& operator=(const StagedUDPExchange&) = delete;
    ~StagedUDPExchange();

    /// The sockets on which replies may come, in the order opened; later stages add to them.
    const std::vector<int>& sockets() const;
    /// When the next stage begins, or the exchange ends.
    Seconds nextTime() const;
    /// Asks the next stages whose time has come; false once the deadline has passed.
    bool advance();
    /// Once no reply can come: the deadline has passed, or nothing could be sent to any server.
    bool hasEnded() const;
    /// Reads what came on one of the sockets; true when it is a final reply.
    bool receive(int socket);
    /// The final reply, or the last SERVFAIL or REFUSED.
    std::optional<UpstreamReply> takeReply();
    /// Lets the system give the sockets' ports to others at once, though the sockets stay open until the exchange
    /// goes. No reply is received afterwards.
    void releasePorts();

private:
    class Datagrams;
    void askStage();

    std::unique_ptr<Datagrams> datagrams;
    std::array<Seconds, 3> stageEnds;
    std::size_t stage = 0;
};

/// Asks the first server over TCP and, when that gives no reply, the second. Nothing unless the reply matches the
/// query. Like the staged exchange it waits for nobody: whoever drives it watches `socket` for `events` and calls
/// `proceed` when it is ready or `nextTime` has come. The query and the upstream must outlive it.
class StreamExchange {
public:
    /// Starts connecting to the first server.
    StreamExchange(const DNSQuery& query, const DNSUpstream& upstream, const DNSForwarderTiming& timing);
    StreamExchange(const StreamExchange&) = delete;
    StreamExchange& operator=(const StreamExchange&) = delete;
    ~StreamExchange();

    /// The socket of the server being asked; -1 once finished. Another server brings another socket.
    int socket() const;
    /// What to wait for on it.
    std::uint32_t events() const;
    /// When the server being asked has had its time.
    Seconds nextTime() const;
    /// Goes on after the socket became ready or its time came; true once finished.
    bool proceed();
    /// The matching reply, when one came.
    std::optional<UpstreamReply> takeReply();

private:
    class Attempt;
    void askNextServer();

    const DNSQuery& query;
    const DNSUpstream& upstream;
    const DNSForwarderTiming& timing;
    const Seconds deadline;
    std::size_t asked = 0;
    std::unique_ptr<Attempt> attempt;
    std::optional<UpstreamReply> reply;
};

} // namespace nimbrel
