#include "Platform/Linux/ResolvedSplitDNS.h"

#include <net/if.h>

#include <ranges>

#include "Base/Collections.h"
#include "Localization/L10n.h"
#include "Platform/Linux/HoldServer.h"
#include "Platform/Linux/KeptLinks.h"

namespace nimbrel {
namespace {

/// Where the exit's relay listens.
constexpr const char* relayServer = "127.0.0.1";

/// Without a link, the server that refuses every query, and for which nobody else can answer.
std::vector<std::string> serversOf(const SplitDNSEntry& entry, const std::string& refusingServer) {
    return entry.link ? mapped(entry.nameservers, &IPv4Address::description) : std::vector<std::string>{refusingServer};
}

bool holdsBeside(const SplitDNSEntry& entry) {
    return entry.alsoHeld && entry.link;
}

bool hasLostItsLink(const SplitDNSEntry& entry) {
    return entry.link && ::if_nametoindex(entry.link->c_str()) == 0;
}

} // namespace

SplitDNSState ResolvedSplitDNS::state(const DomainName& domain) {
    SplitDNSState recorded = ResolverDirectorySplitDNS::state(domain);
    if (!std::holds_alternative<SplitDNS::Ours>(recorded)) return recorded;
    const SplitDNSEntry* entry = valueAt(entries, domain);
    return entry && isCarried(*entry) ? recorded : SplitDNS::Absent{};
}

bool ResolvedSplitDNS::isCarried(const SplitDNSEntry& entry) {
    if (!inBatch || !std::exchange(triedReading, true)) {
        try {
            reading = resolved->client().read();
        } catch (const std::runtime_error&) {
            reading.reset();
        }
    }
    if (!reading) return false;
    auto carries = [&](const std::string& name, const std::vector<std::string>& servers) {
        const LinkDNS& link = (*reading)[name];
        return link.routes(entry.domain.value()) &&
               std::ranges::all_of(servers, [&](const auto& server) { return contains(link.servers, server); });
    };
    return carries(entry.link.value_or(holdingLink), serversOf(entry, refusingServer)) &&
           (!holdsBeside(entry) || carries(holdingLink, {refusingServer}));
}

bool ResolvedSplitDNS::matches(const SplitDNSEntry& entry, const SplitDNSState& current) {
    const SplitDNSEntry* applied = valueAt(entries, entry.domain);
    return applied && applied->link == entry.link && applied->alsoHeld == entry.alsoHeld &&
           ResolverDirectorySplitDNS::matches(entry, current);
}

void ResolvedSplitDNS::apply(const SplitDNSEntry& entry) {
    auto sharesTheLink = [&](const auto& other) {
        return other.second.link == entry.link && other.first != entry.domain;
    };
    if (static_cast<std::size_t>(std::ranges::count_if(entries, sharesTheLink)) >= domainsPerLink) {
        throw std::runtime_error(tr("systemd-resolved не принимает больше %@ доменов на интерфейс", domainsPerLink));
    }
    ResolverDirectorySplitDNS::apply(entry);
    entries.insert_or_assign(entry.domain, entry);
    needsCommit = true;
    if (inBatch) return;
    for (const SplitDNSFailure& failure : commit()) {
        if (failure.domain == entry.domain) throw std::runtime_error(failure.reason);
    }
}

void ResolvedSplitDNS::remove(const DomainName& domain) {
    ResolverDirectorySplitDNS::remove(domain);
    entries.erase(domain);
    needsCommit = true;
    commitUnlessInBatch();
}

void ResolvedSplitDNS::holdOver(const std::vector<DomainName>& domains) {
    bool added = false;
    for (const DomainName& domain : domains) added |= heldOver.insert(domain).second;
    // A hold that the run before left is taken back, or ends.
    needsCommit |= added || previousHold.has_value();
    commitUnlessInBatch();
}

void ResolvedSplitDNS::releaseHeldOver(const std::set<DomainName>& stillAwaited) {
    needsCommit |=
        std::erase_if(heldOver, [&](const DomainName& domain) { return !stillAwaited.contains(domain); }) > 0;
    commitUnlessInBatch();
}

void ResolvedSplitDNS::commitUnlessInBatch() {
    if (!inBatch && needsCommit) commit();
}

void ResolvedSplitDNS::keepResolverInUse() {
    if (!entries.empty() && !fileNamesTheRelay() && resolved->client().isRunning()) holdResolvConf();
}

bool ResolvedSplitDNS::fileNamesTheRelay() const {
    auto servers = resolvConf->serversOfReplacement();
    return servers && *servers == std::vector<std::string>{relayServer};
}

std::optional<std::string> ResolvedSplitDNS::unavailableReason() {
    if (!resolved->client().isRunning()) {
        return tr(
            "Раздельный DNS не работает: systemd-resolved не запущен. Установите и включите его; маршруты работают и "
            "без него.");
    }
    // The domains stand in resolved too, for the programs that ask it on the bus, and for when the exit goes off.
    if (!resolvConf->namesOnlyTheStub() && !fileNamesTheRelay()) {
        return tr(
            "Раздельный DNS не работает: /etc/resolv.conf ведёт мимо systemd-resolved. Сделайте его ссылкой на "
            "/run/systemd/resolve/stub-resolv.conf; маршруты работают и так.");
    }
    return std::nullopt;
}

std::vector<SplitDNSFailure> ResolvedSplitDNS::batch(const Job& body) {
    if (inBatch) return SplitDNSManaging::batch(body);
    reading.reset();
    triedReading = false;
    inBatch = true;
    ScopeExit leave([this] { inBatch = false; });
    body();
    // An entry whose file has gone is in no listing of ours, so nobody would ever ask to remove it.
    needsCommit |= std::erase_if(entries, [this](const auto& each) {
                       return !std::holds_alternative<SplitDNS::Ours>(ResolverDirectorySplitDNS::state(each.first));
                   }) > 0;
    return needsCommit ? commit() : std::vector<SplitDNSFailure>();
}

/// While domains of ours stand, another program that makes the file name a server directly would take them past
/// resolved; failing that, the check that follows says so.
void ResolvedSplitDNS::holdResolvConf() {
    try {
        resolvConf->holdForResolved(ResolvConf::Holder::sessions);
    } catch (const std::runtime_error&) {
        // The file still leads past resolved, and the check says so.
    }
}

void ResolvedSplitDNS::releaseResolvConf() {
    try {
        resolvConf->release(ResolvConf::Holder::sessions);
    } catch (const std::runtime_error&) {
        // What is left to put back stays on record, and the exit's restore tries again.
    }
}

ResolvedLinks::Claims ResolvedSplitDNS::wantedClaims(std::set<DomainName>& unheld) const {
    ResolvedLinks::Claims claims;
    // resolved refuses all of a link's domains when there are too many, and the hold takes those of every session: it
    // is given as many as it takes, those with no link of their own first.
    auto isHeldOverOnly = [&](const DomainName& domain) { return !entries.contains(domain); };
    auto withoutLink = std::ranges::count_if(
                           entries, [](const auto& each) { return !each.second.link || hasLostItsLink(each.second); }) +
                       std::ranges::count_if(heldOver, isHeldOverOnly);
    std::size_t room = domainsPerLink - std::min<std::size_t>(domainsPerLink, withoutLink);
    for (auto [domain, entry] : entries) {
        if (hasLostItsLink(entry)) entry.link.reset();
        LinkClaim& claim = claims[entry.link.value_or(holdingLink)];
        claim.domains.push_back(domain.value());
        append(claim.servers, serversOf(entry, refusingServer));
        // resolved asks every link that routes the domain and takes the first answer, so the refusal beside the
        // tunnel's server costs nothing while the tunnel is there, and is all that is left once it has gone.
        if (!holdsBeside(entry)) continue;
        if (room == 0) {
            unheld.insert(domain);
            continue;
        }
        --room;
        LinkClaim& held = claims[holdingLink];
        held.domains.push_back(domain.value());
        held.servers.emplace_back(refusingServer);
    }
    // Their sessions are coming back, and until each has its link again its names find no answer.
    for (const DomainName& domain : heldOver | std::views::filter(isHeldOverOnly)) {
        LinkClaim& held = claims[holdingLink];
        held.domains.push_back(domain.value());
        held.servers.emplace_back(refusingServer);
    }
    return claims;
}

/// Its link, and what resolved holds on it, then outlast a crash until the helper that follows takes it back.
void ResolvedSplitDNS::makeHold() {
    if (previousHold) {
        holder.emplace(holdingLink, *std::exchange(previousHold, std::nullopt));
        holdIsKept = true;
        return;
    }
    holder.emplace(holdingLink);
    if (holdOverRestart == HoldOverRestart::kept) {
        KeptLinks::keep(holdingLink, holder->descriptor());
        holdIsKept = true;
    }
}

void ResolvedSplitDNS::endHold() {
    if (std::exchange(holdIsKept, false) || previousHold) KeptLinks::release(holdingLink);
    holder.reset();
    previousHold.reset();
}

std::vector<SplitDNSFailure> ResolvedSplitDNS::commit() {
    std::set<DomainName> unheld;
    ResolvedLinks::Claims claims = wantedClaims(unheld);
    std::map<std::string, std::string> refusals;
    try {
        if (claims.contains(holdingLink) && !holder) makeHold();
        if (holder && !holdServer) holdServer = holdServing->serve(holdingLink, holder->descriptor());
    } catch (const std::system_error& error) {
        refusals[holdingLink] = error.what();
    }
    try {
        refusals.merge(
            resolved->claim(ResolvedLinks::Claimant::splitDNS, claims, inBatch ? reading : std::nullopt).failures);
        needsCommit = !refusals.empty();
    } catch (const std::runtime_error& error) {
        for (const auto& [link, claim] : claims) refusals[link] = error.what();
    }
    if (!claims.contains(holdingLink)) {
        holdServer.reset();
        endHold();
    }
    if (claims.empty()) releaseResolvConf();

    std::vector<SplitDNSFailure> failures;
    for (const auto& [domain, entry] : entries) {
        if (hasLostItsLink(entry)) {
            failures.push_back({domain, *entry.link + ": " + errorText(ENODEV)});
        } else if (const std::string* reason = valueAt(refusals, entry.link.value_or(holdingLink))) {
            failures.push_back({domain, *reason});
        } else if (unheld.contains(domain)) {
            failures.push_back(
                {domain, std::string(holdingLink) + ": " +
                             tr("systemd-resolved не принимает больше %@ доменов на интерфейс", domainsPerLink)});
        } else if (const std::string* refusal = valueAt(refusals, holdingLink); refusal && holdsBeside(entry)) {
            failures.push_back({domain, std::string(holdingLink) + ": " + *refusal});
        }
    }
    return failures;
}

} // namespace nimbrel
