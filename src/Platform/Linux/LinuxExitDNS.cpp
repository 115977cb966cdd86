#include "Platform/Linux/LinuxExitDNS.h"

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// A search domain on a physical link would beat the tunnel's "~.".
const LinkClaim closedToNames{.defaultRoute = false, .hidesOtherDomains = true};

} // namespace

LinuxExitDNS::LinuxExitDNS(std::shared_ptr<ResolvConf> file, std::shared_ptr<ResolvedLinks> links,
                           EarlierScoping earlier)
    : resolvConf(std::move(file)), resolved(std::move(links)), changedResolved(resolved->hasChanges()) {
    if (earlier == EarlierScoping::held && changedResolved) holdEarlierScoping();
}

void LinuxExitDNS::holdEarlierScoping() {
    std::vector<std::string> recorded = resolved->changedLinks();
    ResolvedLinks::Claims closed;
    try {
        for (const auto& link : KernelNetwork::links()) {
            if (!link.isPhysical || !contains(recorded, link.name)) continue;
            physicalLinks.insert(link.name);
            closed[link.name] = closedToNames;
        }
    } catch (const std::system_error&) {
        // Without a list of links nothing is held, as before.
    }
    resolved->holdOver(ResolvedLinks::Claimant::exit, std::move(closed));
}

bool LinuxExitDNS::mayStandInForResolver() {
    // The file's way names the relay in every program's place, and resolved's names it while resolved is away; the
    // relay's domains cost nothing where the file leads to resolved after all.
    return true;
}

bool LinuxExitDNS::standsInForResolver() {
    // Another program's servers count too: the hold takes the file back from them, and the relay's domains cost
    // nothing meanwhile.
    return !resolvConf->namesOnlyTheStub();
}

std::vector<std::string> LinuxExitDNS::scope(const std::vector<IPv4Address>& dns, const std::string& interface) {
    return enforce(dns, interface).settle();
}

std::vector<std::string> LinuxExitDNS::protectWithoutInterface(const std::vector<IPv4Address>& dns) {
    return enforce(dns, std::nullopt).settle();
}

Pending<std::vector<std::string>> LinuxExitDNS::startScope(const std::vector<IPv4Address>& dns,
                                                           const std::string& interface) {
    return enforce(dns, interface);
}

Pending<std::vector<std::string>> LinuxExitDNS::enforce(const std::vector<IPv4Address>& servers,
                                                        const std::optional<std::string>& tunnel) {
    Enforcing enforcing{.previousWarning = std::exchange(warning, std::nullopt), .servers = servers, .tunnel = tunnel};
    Pending<ResolvedLinks::Outcome> claim;
    try {
        // While resolved is gone its way leads nowhere, and the file names the exit's servers as it would without
        // resolved; resolved keeps what it was given of the links, and its way is taken again when it is back.
        bool usesResolved = takesResolvedWay() && resolved->client().isRunning();
        if (usesResolved) {
            claim = startInResolved(enforcing);
        } else {
            enforcing.lines = enforceInResolvConf(servers);
        }
    } catch (const std::runtime_error& error) {
        enforcing.failure = error.what();
    }
    return Pending<std::vector<std::string>>(
        [this, enforcing = std::move(enforcing), claim = std::move(claim)]() mutable {
            return settle(std::move(enforcing), std::move(claim));
        });
}

std::vector<std::string> LinuxExitDNS::settle(Enforcing enforcing, Pending<ResolvedLinks::Outcome> claim) {
    try {
        if (claim.isUnderWay() && !enforcing.failure) enforcing.lines = settleInResolved(enforcing, claim.settle());
    } catch (const std::runtime_error& error) {
        enforcing.failure = error.what();
    }
    if (!enforcing.failure) return enforcing.lines;
    warning = tr("DNS не удалось направить в выход: %@", *enforcing.failure);
    return warning == enforcing.previousWarning ? std::vector<std::string>() : std::vector{*warning};
}

Pending<ResolvedLinks::Outcome> LinuxExitDNS::startInResolved(Enforcing& enforcing) {
    const std::vector<IPv4Address>& servers = enforcing.servers;
    bool relayed = !servers.empty() && servers.front().isLoopback();
    // The machine's links are listed and the link for the relay is made while resolved answers. What it holds, a new
    // link, is known without asking.
    std::vector<KernelNetwork::Link> links;
    ResolvedClient::Settings settings = resolved->client().read([&] {
        links = KernelNetwork::links();
        if (relayed && !relayLink) relayLink.emplace(relayLinkName);
    });
    findPhysicalLinks(links, settings);

    ResolvedLinks::Claims claims;
    for (const auto& link : physicalLinks) claims[link] = closedToNames;
    auto texts = mapped(servers, &IPv4Address::description);
    if (enforcing.tunnel) claims[*enforcing.tunnel] = {.servers = texts, .domains = {"."}, .defaultRoute = true};
    if (relayed) {
        // The link is ours alone, and resolved makes a link with servers and no routing domains a default route of
        // its own: saying so outright would be one more call that waits for resolved.
        claims[relayLinkName] = {.servers = texts};
    } else {
        relayLink.reset();
    }
    changedResolved = true;
    enforcing.globalServers = settings[ResolvedClient::global].servers;
    return resolved->startClaim(ResolvedLinks::Claimant::exit, std::move(claims), std::move(settings));
}

std::vector<std::string> LinuxExitDNS::settleInResolved(const Enforcing& enforcing,
                                                        const ResolvedLinks::Outcome& outcome) {
    if (!outcome.failures.empty()) throw std::runtime_error(outcome.failures.begin()->second);
    // Another program that makes the file name a server of its own would take every name past resolved.
    bool tookFile = resolvConf->holdForResolved(ResolvConf::Holder::exit);

    if (!resolvConf->namesOnlyTheStub()) {
        warning =
            tr("/etc/resolv.conf ведёт мимо systemd-resolved, и DNS идёт не через выход. Сделайте его ссылкой на "
               "/run/systemd/resolve/stub-resolv.conf.");
    } else if (const auto& global = enforcing.globalServers; !global.empty()) {
        warning =
            tr("Пока туннель пересоздаётся, запросы DNS могут уйти на общие серверы systemd-resolved: %@. Уберите DNS= "
               "из resolved.conf.",
               Text::join(global, ", "));
    }
    std::vector<std::string> lines;
    if (tookFile) lines.push_back(tr("/etc/resolv.conf снова ведёт в systemd-resolved"));
    if (!outcome.changed) return lines;
    lines.push_back(enforcing.tunnel
                        ? tr("весь DNS идёт через %@: %@", *enforcing.tunnel, Text::join(enforcing.servers, ", "))
                        : tr("DNS физической сети закрыт на время выхода"));
    return lines;
}

void LinuxExitDNS::findPhysicalLinks(const std::vector<KernelNetwork::Link>& links,
                                     const ResolvedClient::Settings& settings) {
    for (const auto& link : links) {
        const LinkDNS* dns = valueAt(settings, link.name);
        if (link.isPhysical && link.hasCarrier && dns && !dns->servers.empty()) physicalLinks.insert(link.name);
    }
}

std::vector<std::string> LinuxExitDNS::enforceInResolvConf(const std::vector<IPv4Address>& servers) {
    if (!resolvConf->replace(servers)) return {};
    return {tr("DNS в /etc/resolv.conf: %@", Text::join(servers, ", "))};
}

bool LinuxExitDNS::claim(ResolvedLinks::Claims claims) {
    ResolvedLinks::Outcome outcome = resolved->claim(ResolvedLinks::Claimant::exit, std::move(claims));
    if (!outcome.failures.empty()) throw std::runtime_error(outcome.failures.begin()->second);
    return outcome.changed;
}

/// What the file named before would take the sessions' domains past resolved, where they stand: the file leads there
/// instead, until the last of them is off.
bool LinuxExitDNS::handFileToSessions() {
    if (!resolved->hasClaims(ResolvedLinks::Claimant::splitDNS) || !resolved->client().isRunning()) return false;
    resolvConf->holdForResolved(ResolvConf::Holder::sessions);
    return true;
}

std::vector<std::string> LinuxExitDNS::unscope() {
    warning.reset();
    physicalLinks.clear();
    relayLink.reset();
    if (!scopingActive()) return {};
    try {
        if (resolvConf->isHeld()) {
            resolvConf->release(ResolvConf::Holder::exit);
        } else if (resolvConf->isReplaced() && !handFileToSessions()) {
            resolvConf->restore();
        }
        if (changedResolved) claim({});
        changedResolved = false;
        return {tr("DNS системы возвращён")};
    } catch (const std::runtime_error& error) {
        return {tr("не удалось вернуть DNS системы: %@", error.what())};
    }
}

} // namespace nimbrel
