/*
 * Matches queries to an upstream and records in the journal how each one ended. A query goes from
 * `destinationOf` to `complete`, which takes the destination chosen for it and the upstream's
 * reply, or nothing when none came. The setters replace whole immutable targets under one lock,
 * and a query holds shared pointers to what it started with, so settings can change while it is
 * under way.
 */
#include "Forwarder/QueryResolver.h"

#include "Base/Clock.h"
#include "Forwarder/ZoneIndex.h"

namespace nimbrel {
namespace {

// The handler around the whole body turns a malformed reply into no addresses, just like an error
// code such as a name that does not exist.
DNSMessage::FoundAddresses answeredAddresses(ByteView reply, const std::string& name) try {
    if (DNSMessage::rcode(reply) != DNSMessage::rcodeNoError) return {};
    return DNSMessage::addresses(DNSMessage::decode(reply), name);
} catch (const DNSMessage::DecodeError&) {
    return {};
}

} // namespace

struct QueryResolver::Direct {
    explicit Direct(DNSDirectZones given) : zones(std::move(given.zones)), upstream(std::move(given.upstream)) {}

    ZoneIndex zones;
    DNSUpstream upstream;
};

void QueryResolver::setUpstream(std::optional<DNSUpstream> upstream) {
    // Built before the lock is taken and swapped in under it; the old upstream leaves with `next`
    // after the lock is released, so neither work holds up other threads.
    auto next = upstream ? std::make_shared<const DNSUpstream>(std::move(*upstream)) : nullptr;
    targets.withLock([&](Targets& current) { current.main.swap(next); });
}

void QueryResolver::setDirectZones(std::optional<DNSDirectZones> zones) {
    auto next = zones ? std::make_shared<const Direct>(std::move(*zones)) : nullptr;
    targets.withLock([&](Targets& current) { current.direct.swap(next); });
}

void QueryResolver::setSessionZones(std::vector<DNSDirectZones> zones) {
    std::shared_ptr<const std::vector<Direct>> next;
    // An empty list stays a null pointer, which `destinationOf` skips.
    if (!zones.empty()) next = std::make_shared<const std::vector<Direct>>(zones.begin(), zones.end());
    targets.withLock([&](Targets& current) { current.sessions.swap(next); });
}

std::optional<Bytes> QueryResolver::answerLocally(const DNSQuery& query) {
    auto reply = query.localAnswer();
    if (reply) note(query, {});
    return reply;
}

std::optional<QueryResolver::Destination> QueryResolver::destinationOf(const DNSQuery& query) const {
    auto [main, direct, sessions] = targets.value();
    const auto& question = query.question();
    if (question && sessions) {
        // Session zones come before direct zones, and those before the main upstream. Among
        // sessions the first in the list that covers the name wins, even if a later one has a
        // closer zone.
        for (const Direct& session : *sessions) {
            // Its upstream lives as long as the list, and its answers are no direct answers.
            if (!session.zones.zoneCovering(question->name)) continue;
            // Stops here instead of falling through, so the name does not reach the direct or main
            // upstream.
            if (session.upstream.servers.empty()) return std::nullopt;
            // Points at one session's upstream but shares ownership of the whole list, so a later
            // `setSessionZones` cannot free it under the query.
            return Destination{std::shared_ptr<const DNSUpstream>(sessions, &session.upstream), std::nullopt};
        }
    }
    auto zone = direct && question ? direct->zones.zoneCovering(question->name) : std::nullopt;
    // The direct upstream lives as long as the zones that it belongs to.
    if (zone) return Destination{std::shared_ptr<const DNSUpstream>(direct, &direct->upstream), zone};
    if (!main) return std::nullopt;
    return Destination{std::move(main), std::nullopt};
}

std::optional<Bytes> QueryResolver::complete(const DNSQuery& query, const Destination& destination,
                                             std::optional<UpstreamReply> reply, Seconds started) {
    auto elapsed = [started] { return Clock::system().uptime() - started; };
    if (!reply) return fail(query, elapsed());
    // A zone is set only for a query with a question, so the question can be read unchecked as
    // long as the destination came from this query.
    if (destination.zone) reportDirect(*destination.zone, query.question()->name, reply->message);
    // Measured after the handler has run, so its time counts as part of the query's.
    note(query, {.elapsed = elapsed(), .server = reply->server});
    // Moved out last, since the report above still reads the message.
    return std::move(reply->message);
}

std::optional<Bytes> QueryResolver::fail(const DNSQuery& query, Seconds elapsed) {
    note(query, {.failed = true, .elapsed = elapsed});
    return query.serverFailure();
}

void QueryResolver::reportDirect(const DomainName& zone, const std::string& name, ByteView reply) const {
    auto handler = onDirectAnswer.value();
    // Without a handler the reply is not decoded at all.
    if (!handler) return;
    auto [addresses, ttl] = answeredAddresses(reply, name);
    if (!addresses.empty()) handler({zone, name, std::move(addresses), ttl});
}

void QueryResolver::note(const DNSQuery& query, const QueryJournal::Outcome& outcome) {
    journal.withLock([&](QueryJournal& entries) { entries.note(query, outcome); });
}

} // namespace nimbrel
