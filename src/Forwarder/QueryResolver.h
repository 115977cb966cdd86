#pragma once

#include <memory>

#include "Base/LockedBox.h"
#include "Forwarder/QueryJournal.h"
#include "Forwarder/UpstreamExchange.h"

namespace nimbrel {

/// Finds the reply to a query and counts it. This is the part of the forwarder that survives a restart; it is used
/// from many threads at once.
class QueryResolver {
public:
    explicit QueryResolver(const DNSForwarderTiming& times) : timing(times), journal(QueryJournal(times.slowAfter)) {}

    /// An upstream has at least one server.
    void setUpstream(std::optional<DNSUpstream> upstream);
    void setDirectZones(std::optional<DNSDirectZones> zones);
    /// A zone whose upstream has no server fails its names.
    void setSessionZones(std::vector<DNSDirectZones> zones);

    /// Nothing unless the name is one of the forwarder's own.
    std::optional<Bytes> answerLocally(const DNSQuery& query);
    /// Where a query goes, chosen as it is taken up: it keeps that upstream whatever is set meanwhile.
    struct Destination {
        std::shared_ptr<const DNSUpstream> upstream;
        std::optional<DomainName> zone;
    };
    /// Nothing when no upstream serves the query's name.
    std::optional<Destination> destinationOf(const DNSQuery& query) const;
    /// The reply to the client, counted from `started`, for what came from the upstream. An answer in a direct zone
    /// is handed to `onDirectAnswer` before this returns.
    std::optional<Bytes> complete(const DNSQuery& query, const Destination& destination,
                                  std::optional<UpstreamReply> reply, Seconds started);
    std::optional<Bytes> fail(const DNSQuery& query, Seconds elapsed = 0);

    const DNSForwarderTiming timing;
    LockedBox<DNSForwarding::DirectAnswerHandler> onDirectAnswer;
    LockedBox<QueryJournal> journal;

private:
    struct Direct;
    /// Shared, so that a query keeps what it started with without copying thousands of zones.
    struct Targets {
        std::shared_ptr<const DNSUpstream> main;
        std::shared_ptr<const Direct> direct;
        std::shared_ptr<const std::vector<Direct>> sessions;
    };

    void reportDirect(const DomainName& zone, const std::string& name, ByteView reply) const;
    void note(const DNSQuery& query, const QueryJournal::Outcome& outcome);

    LockedBox<Targets> targets;
};

} // namespace nimbrel
