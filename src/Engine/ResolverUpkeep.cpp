/*
 * Builds a map with one wanted setting per domain from the sessions and the direct list, then
 * moves the platform's split DNS towards it inside one batch: what is missing is written, what
 * nobody wants is removed. Two sets carry over between passes: writtenResolvers tells a drifted
 * setting from one that was never made, and heldOver protects settings of sessions that have yet
 * to connect. What the batch reports as lost leaves the records again before anything is logged as
 * written.
 */
#include "Engine/ResolverUpkeep.h"

#include "Base/Collections.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/NetworkView.h"
#include "Engine/SessionTable.h"
#include "Engine/StoredState.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {

std::vector<DomainName> ResolverResult::domainsWrittenFor(const ResolverOwner& owner) const {
    return compactMapped(written, [&](const SplitDNSEntry& entry) {
        return entry.owner == owner ? std::optional(entry.domain) : std::nullopt;
    });
}

ResolverResult ResolverUpkeep::applyResolvers(const OwnerTest& verify) {
    engine.direct.syncDirectZones();
    SplitDNSManaging& splitDNS = *engine.environment.splitDNS;
    Entries desired = desiredResolverFiles();
    splitDNS.keepResolverInUse();
    auto unavailable = splitDNS.unavailableReason();
    updateSplitDNSWarning(unavailable, desired);

    ResolverResult result{.unavailableReason = unavailable};
    std::set<DomainName> awaited = awaitedDomains();
    // The set only shrinks here. Once a session has its DNS server or has failed for good, its
    // domains are no longer awaited on its account, and the loop below either finds them in
    // `desired` or removes them.
    std::erase_if(heldOver, [&](const DomainName& domain) { return !awaited.contains(domain); });
    auto lost = splitDNS.batch([&] {
        splitDNS.releaseHeldOver(awaited);
        splitDNS.holdOver({awaited.begin(), awaited.end()});
        // While split DNS is unavailable nothing is written, but the removals below still run.
        if (!unavailable && !desired.empty()) writeMissing(desired, verify, result);
        for (const DomainName& domain : splitDNS.ourDomains()) {
            if (desired.contains(domain) || heldOver.contains(domain)) continue;
            splitDNS.remove(domain);
            writtenResolvers.erase(domain);
            result.removed.push_back(domain);
        }
    });

    for (const SplitDNSFailure& failure : lost) {
        writtenResolvers.erase(failure.domain);
        // A loss is reported as blocked only while the domain is wanted; otherwise it is merely
        // dropped from the record.
        if (desired.contains(failure.domain)) noteRefusal(failure, result);
    }
    // writeMissing listed these before the batch had reported its losses, so the lost ones are
    // taken out before the log and the caller see them.
    std::erase_if(result.written, [&](const SplitDNSEntry& entry) { return !writtenResolvers.contains(entry.domain); });
    for (const SplitDNSEntry& entry : result.written) logWritten(entry);
    engine.exitSystem.dns.syncSessionDomains();
    return result;
}

void ResolverUpkeep::removeOurResolverFiles() {
    SplitDNSManaging& splitDNS = *engine.environment.splitDNS;
    // What stays is still listed as ours, and the next pass tries again.
    std::ignore = splitDNS.batch([&] {
        for (const DomainName& domain : splitDNS.ourDomains()) splitDNS.remove(domain);
    });
    // With no record of earlier writes, the next applyResolvers skips no domain on account of
    // `verify`.
    writtenResolvers.clear();
    heldOver.clear();
}

std::set<DomainName> ResolverUpkeep::awaitedDomains() const {
    std::set<DomainName> awaited;
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        // One that is connected without a server of its own leaves its names to whoever else answers them.
        if (session->hasFailedForGood() || session->resolverDNS || session->status == ConnectionStatus::connected)
            continue;
        for (const DomainName& domain : session->profile.domainNames()) awaited.insert(domain);
    }
    return awaited;
}

std::vector<DNSDirectZones> ResolverUpkeep::sessionZones() const {
    std::vector<DNSDirectZones> zones;
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (session->hasFailedForGood()) continue;
        DNSUpstream upstream;
        if (session->resolverDNS && session->tunnelInterface)
            upstream = {{*session->resolverDNS}, *session->tunnelInterface};
        zones.push_back({session->profile.domainNames(), std::move(upstream)});
    }
    return zones;
}

// When a domain is wanted twice, the later session in order wins through insert_or_assign, and a
// session wins over the direct list, whose try_emplace leaves an existing entry alone.
ResolverUpkeep::Entries ResolverUpkeep::desiredResolverFiles() const {
    Entries entries;
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (session->hasFailedForGood() || !session->resolverDNS) continue;
        for (const DomainName& domain : session->profile.domainNames()) {
            // A program can die at any moment, and its link takes the domain's settings along.
            entries.insert_or_assign(domain, SplitDNSEntry{.domain = domain,
                                                           .nameservers = {*session->resolverDNS},
                                                           .owner = ResolverOwner::profile(session->id),
                                                           .link = session->tunnelInterface,
                                                           .alsoHeld = true});
        }
    }

    // While the relay runs, it sends the direct domains to the physical network itself.
    auto exit = engine.sessions.activeExit();
    if (!exit || exit->dnsMode == ExitDNSMode::relay) return entries;
    constexpr std::size_t mostNameservers = 3;
    auto servers = engine.network.physicalDNS();
    if (servers.empty()) return entries;
    // Five servers become the first three, while two stay two: the minimum keeps resize from
    // padding a short list with default addresses.
    servers.resize(std::min(servers.size(), mostNameservers));
    for (const DomainName& domain : engine.state.directDomainNames()) {
        entries.try_emplace(domain, domain, servers, ResolverOwner::directList(), engine.network.physical->interface);
    }
    return entries;
}

void ResolverUpkeep::updateSplitDNSWarning(const std::optional<std::string>& reason, const Entries& desired) {
    std::set<UUID> affected;
    for (const auto& [domain, entry] : desired) {
        if (entry.owner.profileID) affected.insert(*entry.owner.profileID);
    }
    for (const auto& [id, session] : engine.sessions.internals) {
        // A session may hold a DNS warning from elsewhere, so only an empty one or the text last
        // shown from here is replaced. Without a reason that clears it; with one, only the
        // sessions that have a wanted domain receive it.
        bool holdsAnotherWarning = session->dnsWarning && session->dnsWarning != splitDNSWarning;
        if (!holdsAnotherWarning && (!reason || affected.contains(id))) session->dnsWarning = reason;
    }
    // Set after the loop, which needs the previous text to recognise its own warnings.
    splitDNSWarning = reason;
}

void ResolverUpkeep::writeMissing(const Entries& desired, const OwnerTest& verify, ResolverResult& result) {
    SplitDNSManaging& splitDNS = *engine.environment.splitDNS;
    splitDNS.prepare();
    for (const auto& [domain, entry] : desired) {
        SplitDNSState state = splitDNS.state(domain);
        if (splitDNS.matches(entry, state)) {
            // A correct setting is recorded even if this run did not make it, so a later mismatch
            // counts as drift.
            writtenResolvers.insert(domain);
            continue;
        }
        // The setting was right earlier in this run and has drifted. It is left alone when
        // `verify` is given and turns its owner down. A domain that is not yet recorded skips this
        // test, so a first write does not depend on `verify`.
        if (writtenResolvers.contains(domain) && verify && !verify(entry.owner)) continue;
        // A setting that another program holds is reported and not overwritten.
        if (std::holds_alternative<SplitDNS::Foreign>(state)) {
            result.blocked.push_back(splitDNS.location(domain));
            continue;
        }
        try {
            splitDNS.apply(entry);
            writtenResolvers.insert(domain);
            result.written.push_back(entry);
        } catch (const std::runtime_error& error) {
            // The error ends here, so one refused domain does not keep the rest from being
            // written.
            noteRefusal({domain, error.what()}, result);
        }
    }
}

void ResolverUpkeep::noteRefusal(const SplitDNSFailure& failure, ResolverResult& result) const {
    result.blocked.push_back(engine.environment.splitDNS->location(failure.domain));
    engine.watchdogLog.recordOnce(LogVerdict::failed,
                                  engine.environment.texts.checkTitle(CheckKind::resolverFiles, ProfileKind::internal),
                                  result.blocked.back() + ": " + failure.reason, tr("повтор на следующей проверке"));
}

void ResolverUpkeep::logWritten(const SplitDNSEntry& entry) const {
    const SplitDNSManaging& splitDNS = *engine.environment.splitDNS;
    // An entry without a profile comes from the direct list, which is consulted only while an exit
    // is active, so its line goes to the exit's log.
    UUID owner = entry.owner.profileID ? *entry.owner.profileID : engine.sessions.exit->id;
    engine.logs.connection(
        owner, splitDNS.texts().applied(splitDNS.location(entry.domain), Text::join(entry.nameservers, ", ")));
}

} // namespace nimbrel
