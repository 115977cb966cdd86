#include "Platform/Linux/ResolvedLinks.h"

#include <net/if.h>

#include <algorithm>
#include <exception>

#include "Base/Collections.h"
#include "Platform/Linux/UndoFile.h"

namespace nimbrel {
namespace {

using Texts = std::vector<std::string>;

Texts without(Texts texts, const Texts& unwanted) {
    return filtered(std::move(texts), [&](const std::string& text) { return !contains(unwanted, text); });
}

Texts united(Texts texts, const Texts& more) {
    append(texts, more);
    return uniqued(texts);
}

LinkDNS settingsOfOthers(const LinkDNS& current, const LinkChanges& made) {
    Texts visible = without(current.domains, made.addedDomains);
    // A network manager sets a link's whole list, so what it has set since supersedes what we hid.
    return {.servers = without(current.servers, made.addedServers),
            .domains = visible.empty() ? made.hiddenDomains : visible,
            .defaultRoute = made.hadDefaultRoute || (current.defaultRoute && !made.gaveDefaultRoute)};
}

struct Overlay {
    LinkDNS settings;
    LinkChanges changes;
};

Overlay overlay(const LinkDNS& theirs, const LinkClaim& claim, std::uint32_t index) {
    LinkDNS settings = theirs;
    LinkChanges changes{.index = index,
                        .addedServers = without(uniqued(claim.servers), theirs.servers),
                        .hadDefaultRoute = theirs.defaultRoute,
                        .gaveDefaultRoute = claim.defaultRoute.value_or(false)};
    settings.servers = united(changes.addedServers, theirs.servers);
    settings.defaultRoute = claim.defaultRoute.value_or(theirs.defaultRoute);
    if (claim.hidesOtherDomains) changes.hiddenDomains = std::exchange(settings.domains, {});
    for (const std::string& domain : claim.domains) {
        if (settings.routes(domain)) continue;
        settings.domains.push_back("~" + domain);
        changes.addedDomains.push_back("~" + domain);
    }
    return {settings, changes};
}

/// A record that holds at every moment of the way from one state to the next.
LinkChanges coveringBoth(const LinkChanges& before, LinkChanges after) {
    after.addedServers = united(after.addedServers, before.addedServers);
    after.addedDomains = united(after.addedDomains, before.addedDomains);
    if (after.hiddenDomains.empty()) after.hiddenDomains = before.hiddenDomains;
    after.gaveDefaultRoute |= before.gaveDefaultRoute;
    return after;
}

} // namespace

ResolvedLinks::ResolvedLinks(ResolvedClient client, std::shared_ptr<FileStoring> store, std::string undoFile)
    : resolved(std::move(client)),
      files(std::move(store)),
      undoPath(std::move(undoFile)),
      changes(UndoFile<ChangesByLink>{*files, undoPath}.load().value_or(ChangesByLink())) {}

std::vector<std::string> ResolvedLinks::changedLinks() const {
    return mapped(changes.value(), [](const auto& each) { return each.first; });
}

std::vector<std::string> ResolvedLinks::serversOfOthers(const std::string& link) const try {
    ResolvedClient::Settings settings = resolved.readServers();
    Texts servers = settingsOfOthers(settings[link], changes.value()[link]).servers;
    return servers.empty() ? settings[ResolvedClient::global].servers : servers;
} catch (const std::runtime_error&) {
    return {};
}

ResolvedLinks::Outcome ResolvedLinks::claim(Claimant claimant, Claims wanted,
                                            std::optional<ResolvedClient::Settings> current) {
    return startClaim(claimant, std::move(wanted), std::move(current)).settle();
}

Pending<ResolvedLinks::Outcome> ResolvedLinks::startClaim(Claimant claimant, Claims wanted,
                                                          std::optional<ResolvedClient::Settings> current) {
    lastClaim.settle();
    forgetVanishedLinks();
    claims[claimant] = std::move(wanted);
    Claims merged = mergedClaims();

    // Links that get queries come first: a name that moves between two is never without one.
    Texts links;
    for (const auto& [link, each] : merged) links.insert(each.servers.empty() ? links.end() : links.begin(), link);
    for (const auto& [link, made] : changes.value()) {
        if (!merged.contains(link)) links.push_back(link);
    }

    if (links.empty()) return Pending<Outcome>::done(Outcome());
    if (!current) current = resolved.read();
    // A later claim that settles this one goes on, and this claim's failure stays with its own caller.
    struct Settled {
        std::optional<Outcome> outcome;
        std::exception_ptr failure;
    };
    auto settled = std::make_shared<Settled>();
    lastClaim = Pending<>([this, settled, sent = send(links, *current, merged)]() mutable {
        try {
            settled->outcome = settle(std::move(sent));
        } catch (...) {
            settled->failure = std::current_exception();
        }
    });
    return Pending<Outcome>([this, settled] {
        // Unless a later claim has settled this one already.
        if (!settled->outcome && !settled->failure) lastClaim.settle();
        if (settled->failure) std::rethrow_exception(settled->failure);
        return settled->outcome.value_or(Outcome());
    });
}

ResolvedLinks::SentClaim ResolvedLinks::send(std::span<const std::string> links, ResolvedClient::Settings& current,
                                             const Claims& merged) {
    SentClaim claim;
    ChangesByLink covering = changes.value();
    for (const std::string& link : links) {
        if (std::uint32_t index = ::if_nametoindex(link.c_str())) {
            Settling step = prepare(link, index, current[link], valueAt(merged, link));
            // Until the change is known to be made, the record covers both the old and the new state.
            if (step.recorded) covering[link] = coveringBoth(covering[link], *step.recorded);
            claim.steps.push_back(std::move(step));
        }
    }
    // The record is on disk before resolved hears of the first change, in one write.
    store(std::move(covering));

    claim.answers = resolved.send(mapped(claim.steps, [](const Settling& step) {
        return ResolvedClient::Change{step.index, step.current, step.wanted};
    }));
    return claim;
}

ResolvedLinks::Outcome ResolvedLinks::settle(SentClaim claim) {
    Outcome outcome;
    const std::vector<Settling>& steps = claim.steps;
    auto failures = claim.answers.settle();
    ChangesByLink made = changes.value();
    for (std::size_t place = 0; place < steps.size(); ++place) {
        const Settling& step = steps[place];
        if (!failures[place]) {
            recordIn(made, step.link, step.recorded);
            outcome.changed |= step.changes;
        } else if (::if_nametoindex(step.link.c_str()) == step.index) {
            outcome.failures[step.link] = *failures[place];
        } else {
            // A tunnel whose program was told to end may vanish at any moment, and its settings with it.
            recordIn(made, step.link, std::nullopt);
        }
    }
    store(std::move(made));
    return outcome;
}

ResolvedLinks::Claims ResolvedLinks::mergedClaims() const {
    Claims merged;
    for (const auto& [claimant, links] : claims) {
        for (const auto& [link, part] : links) {
            LinkClaim& whole = merged[link];
            append(whole.servers, part.servers);
            append(whole.domains, part.domains);
            if (part.defaultRoute) whole.defaultRoute = part.defaultRoute;
            whole.hidesOtherDomains |= part.hidesOtherDomains;
        }
    }
    return merged;
}

ResolvedLinks::Settling ResolvedLinks::prepare(const std::string& link, std::uint32_t index, const LinkDNS& current,
                                               const LinkClaim* wanted) const {
    LinkChanges before = changes.value()[link];
    LinkDNS theirs = settingsOfOthers(current, before);
    if (!wanted) {
        bool reverts = theirs.servers.empty() && theirs.domains.empty();
        return {link, index, current, reverts ? std::nullopt : std::optional(theirs), std::nullopt, true};
    }
    Overlay next = overlay(theirs, *wanted, index);
    return {link, index, current, next.settings, next.changes, next.settings != current};
}

void ResolvedLinks::settleLastClaim() noexcept {
    try {
        lastClaim.settle();
    } catch (const std::exception&) {
        // Then the record keeps what may still stand, and is owed.
    }
    try {
        forgetVanishedLinks();
    } catch (const std::exception&) {
        // A record that cannot be rewritten stays owed.
    }
}

void ResolvedLinks::forgetVanishedLinks() {
    // resolved drops a link's settings with the link: a change that it refused while the link was going, or that
    // nobody took back before, owes nothing once the link is gone.
    ChangesByLink all = changes.value();
    std::erase_if(all, [](const auto& each) { return ::if_nametoindex(each.first.c_str()) != each.second.index; });
    store(std::move(all));
}

void ResolvedLinks::record(const std::string& link, const std::optional<LinkChanges>& made) {
    ChangesByLink all = changes.value();
    recordIn(all, link, made);
    store(std::move(all));
}

void ResolvedLinks::recordIn(ChangesByLink& all, const std::string& link, const std::optional<LinkChanges>& made) {
    if (made) {
        all[link] = *made;
    } else {
        all.erase(link);
    }
}

void ResolvedLinks::store(ChangesByLink all) {
    if (all == changes.value()) return;
    if (all.empty()) {
        files->remove(undoPath);
    } else {
        UndoFile<ChangesByLink>{*files, undoPath}.save(all);
    }
    changes.set(std::move(all));
}

} // namespace nimbrel
