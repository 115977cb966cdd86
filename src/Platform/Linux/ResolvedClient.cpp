#include "Platform/Linux/ResolvedClient.h"

#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Base/Collections.h"
#include "Platform/Linux/ResolvedMessages.h"

namespace nimbrel {

using namespace ResolvedMessages;

namespace {

/// Runs a step, throwing what failed in it as resolved's failure.
template <class Step>
auto speaking(Step step) {
    try {
        return step();
    } catch (const BusError& error) {
        throw std::runtime_error(std::string("systemd-resolved: ") + error.what());
    }
}

/// Unless it is set outright, resolved derives the default route from the domains, so it is set before them. A link
/// whose one domain is "~." gets every name by that domain whatever its default route, and resolved derives "yes"
/// for it: saying so outright would be one more call that waits for resolved. A link without servers has nothing in
/// effect, and reads "no".
bool setsDefaultRoute(const LinkDNS& current, const LinkDNS& wanted) {
    bool derivedAsWanted = wanted.defaultRoute && wanted.domains == std::vector<std::string>{"~."} &&
                           (current.defaultRoute || current.servers.empty());
    if (derivedAsWanted) return false;
    return wanted.defaultRoute != current.defaultRoute || wanted.domains != current.domains;
}

/// Each server that the manager lists, with the index of its link (0 for none of them) and its family.
template <class Visit>
void eachManagerServer(sd_bus_message* reply, Visit visit) {
    eachRecord(reply, "iiayqs", [&] {
        std::int32_t link = 0;
        std::int32_t family = 0;
        checked(sd_bus_message_read(reply, "ii", &link, &family), "D-Bus");
        visit(link, family, readServer(reply, family));
    });
}

} // namespace

bool ResolvedClient::isRunning() const try { return bus->hasOwner(service); } catch (const BusError&) {
    // A bus that cannot tell says nothing of resolved. Taken for running, the calls that follow fail with the bus's
    // own words; taken for absent, the exit's DNS would go through resolv.conf past a resolved that still runs.
    return true;
}

ResolvedClient::Settings ResolvedClient::readServers() const {
    return read(Reading::serversOnly);
}

bool ResolvedClient::asksOutsideLinks(IPv4Address address) const {
    // resolved lists a loopback server of resolv.conf's under the loopback link's index, not under 0.
    constexpr std::int32_t loopbackLink = 1;
    return speaking([&] {
        bool asks = false;
        SystemBus::Request request =
            property(managerPath, managerInterface, "DNSEx", "a(iiayqs)", [&](sd_bus_message* reply) {
                eachManagerServer(reply, [&](std::int32_t link, std::int32_t family, const ResolvedServer& server) {
                    bool outsideLinks = link == 0 || (link == loopbackLink && address.isLoopback());
                    auto octets = address.octets();
                    asks = asks || (outsideLinks && family == AF_INET &&
                                    std::equal(octets.begin(), octets.end(), server.address.begin()));
                });
            });
        request.startsService = false;
        if (auto failure = bus->callAll(std::span(&request, 1)).front()) throw *failure;
        return asks;
    });
}

void ResolvedClient::lookUpOnce() const {
    // The root's SOA: a name of nobody's, which every server answers.
    constexpr std::uint16_t internet = 1;
    constexpr std::uint16_t startOfAuthority = 6;
    constexpr std::uint64_t noCache = std::uint64_t{1} << 12;
    speaking([&] {
        bus->call({service, managerPath, managerInterface, "ResolveRecord"}, [&](sd_bus_message* message) {
            checked(sd_bus_message_append(message, "isqqt", 0, ".", internet, startOfAuthority, noCache), "D-Bus");
        });
    });
}

ResolvedClient::Settings ResolvedClient::read(const std::function<void()>& meanwhile) const {
    return read(Reading::whole, meanwhile);
}

ResolvedClient::Settings ResolvedClient::read(Reading reading, const std::function<void()>& meanwhile) const {
    bool whole = reading == Reading::whole;
    return speaking([&] {
        // The manager lists the servers and domains of every link too, but a link's loopback server under the index
        // of the loopback link: only those under 0 are taken from it.
        Settings settings{{global, {}}};
        LinkDNS& shared = settings[global];
        std::vector<SystemBus::Request> requests{
            property(managerPath, managerInterface, "DNSEx", "a(iiayqs)", [&](sd_bus_message* reply) {
                eachManagerServer(reply, [&](std::int32_t link, std::int32_t family, const ResolvedServer& server) {
                    if (link == 0 && !(family == AF_INET && server.address[0] == 127)) {
                        shared.servers.push_back(server.text());
                    }
                });
            })};
        if (whole) {
            requests.push_back(property(managerPath, managerInterface, "Domains", "a(isb)", [&](sd_bus_message* reply) {
                eachRecord(reply, "isb", [&] {
                    std::int32_t link = 0;
                    const char* domain = nullptr;
                    int routeOnly = 0;
                    checked(sd_bus_message_read(reply, "isb", &link, &domain, &routeOnly), "D-Bus");
                    if (link == 0) shared.domains.push_back(domainText(domain, routeOnly));
                });
            }));
        }
        std::size_t ofManager = requests.size();
        std::vector<std::pair<std::string, std::string>> links = linksOfMachine();
        for (const auto& [link, path] : links) {
            LinkDNS* settingsOfLink = &settings[link];
            if (whole) {
                requests.push_back({{service, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll"},
                                    [](sd_bus_message* message) {
                                        checked(sd_bus_message_append(message, "s", linkInterface), "D-Bus");
                                    },
                                    [settingsOfLink](sd_bus_message* reply) { *settingsOfLink = readLink(reply); }});
            } else {
                requests.push_back(property(
                    path.c_str(), linkInterface, "DNSEx", "a(iayqs)",
                    [settingsOfLink](sd_bus_message* reply) { settingsOfLink->servers = readLinkServers(reply); }));
            }
        }
        // Those who ask for the servers alone only look, and start no resolved that is not running.
        if (!whole) {
            for (SystemBus::Request& request : requests) request.startsService = false;
        }
        SystemBus::Failures failures = bus->callAll(requests, meanwhile);
        for (std::size_t place = 0; place < failures.size(); ++place) {
            // A link that resolved does not know, or no longer, has no settings to speak of.
            if (failures[place] && (place < ofManager || failures[place]->name.empty())) throw *failures[place];
        }
        return settings;
    });
}

std::vector<std::pair<std::string, std::string>> ResolvedClient::linksOfMachine() {
    std::unique_ptr<struct if_nameindex[], void (*)(struct if_nameindex*)> links(::if_nameindex(), ::if_freenameindex);
    if (!links) throw BusError({}, std::string("if_nameindex: ") + std::strerror(errno));
    std::vector<std::pair<std::string, std::string>> found;
    for (const struct if_nameindex* link = links.get(); link->if_index != 0; ++link) {
        found.emplace_back(link->if_name, linkPath(link->if_index));
    }
    return found;
}

std::optional<std::vector<SystemBus::Request>> ResolvedClient::callsOf(const Change& change) {
    auto call = [link = static_cast<std::int32_t>(change.link)](const char* method, SystemBus::Writer write = {}) {
        return SystemBus::Request{{service, managerPath, managerInterface, method},
                                  [link, write = std::move(write)](sd_bus_message* message) {
                                      checked(sd_bus_message_append(message, "i", link), "D-Bus");
                                      if (write) write(message);
                                  }};
    };
    if (!change.wanted) return std::vector{call("RevertLink")};
    const LinkDNS& current = change.current;
    const LinkDNS& wanted = *change.wanted;
    std::vector<SystemBus::Request> calls;
    // In the order of `changeOneByOne`, which says why.
    if (setsDefaultRoute(current, wanted)) {
        calls.push_back(call("SetLinkDefaultRoute", defaultRouteWriter(wanted.defaultRoute)));
    }
    if (wanted.domains != current.domains) calls.push_back(call("SetLinkDomains", domainsWriter(wanted.domains)));
    if (wanted.servers != current.servers) {
        std::vector<ResolvedServer> records;
        try {
            records = mapped(wanted.servers, &ResolvedServer::parse);
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
        calls.push_back(call("SetLinkDNSEx", serversWriter(std::move(records))));
    }
    return calls;
}

ResolvedClient::Failures ResolvedClient::changeAll(std::span<const Change> changes) const {
    return send({changes.begin(), changes.end()}).settle();
}

Pending<ResolvedClient::Failures> ResolvedClient::send(std::vector<Change> changes) const {
    std::vector<SystemBus::Request> requests;
    /// The place of the change that each request belongs to.
    std::vector<std::size_t> owners;
    std::vector<bool> unsent(changes.size());
    for (std::size_t place = 0; place < changes.size(); ++place) {
        auto calls = callsOf(changes[place]);
        unsent[place] = !calls;
        for (auto& call : calls.value_or(std::vector<SystemBus::Request>())) {
            requests.push_back(std::move(call));
            owners.push_back(place);
        }
    }
    std::optional<Pending<SystemBus::Failures>> answers;
    try {
        answers = bus->send(requests);
    } catch (const BusError&) {
        // None was sent, and each takes its way one call after the other.
    }
    return Pending<Failures>(
        [this, changes = std::move(changes), owners = std::move(owners), unsent = std::move(unsent),
         answers = std::move(answers)]() mutable { return settle(changes, owners, unsent, std::move(answers)); });
}

ResolvedClient::Failures ResolvedClient::settle(const std::vector<Change>& changes,
                                                const std::vector<std::size_t>& owners, const std::vector<bool>& unsent,
                                                std::optional<Pending<SystemBus::Failures>> answers) const {
    std::vector<bool> failed(changes.size(), !answers);
    if (answers) {
        SystemBus::Failures replies = answers->settle();
        for (std::size_t each = 0; each < replies.size(); ++each) {
            if (replies[each]) failed[owners[each]] = true;
        }
    }

    // A link whose change failed anywhere takes its way again one call after the other, so that it ends as it would
    // have without the calls sent ahead: through networkd for a link of its, with a refused list of domains asked for
    // once more, and else with its servers as they were.
    Failures failures(changes.size());
    for (std::size_t place = 0; place < changes.size(); ++place) {
        if (!failed[place] && !unsent[place]) continue;
        const Change& change = changes[place];
        try {
            changeOneByOne(change);
        } catch (const std::runtime_error& error) {
            failures[place] = error.what();
            if (!change.wanted || unsent[place] || change.wanted->servers == change.current.servers) continue;
            try {
                setServers(change.link, change.current.servers);
            } catch (const std::runtime_error&) {
                // The link has gone, or resolved with it; what is recorded covers either state.
            }
        }
    }
    return failures;
}

void ResolvedClient::changeOneByOne(const Change& change) const {
    if (!change.wanted) return revert(change.link);
    const LinkDNS& current = change.current;
    const LinkDNS& wanted = *change.wanted;
    // The default route comes first and the servers last, so that they never get a query that is not theirs.
    if (setsDefaultRoute(current, wanted)) setDefaultRoute(change.link, wanted.defaultRoute);
    if (wanted.domains != current.domains) setDomains(change.link, current.domains, wanted.domains);
    if (wanted.servers != current.servers) setServers(change.link, wanted.servers);
}

void ResolvedClient::setDomains(std::uint32_t link, const std::vector<std::string>& current,
                                const std::vector<std::string>& wanted) const {
    // resolved counts the old and the new list together against its limit, and empties the link when it refuses.
    try {
        setDomains(link, wanted);
    } catch (const std::runtime_error&) {
        try {
            setDomains(link, wanted);
        } catch (const std::runtime_error&) {
            setDomains(link, current);
            throw;
        }
    }
}

void ResolvedClient::revert(std::uint32_t link) const {
    callForLink("RevertLink", "RevertLinkDNS", link);
}

void ResolvedClient::setDefaultRoute(std::uint32_t link, bool on) const {
    callForLink("SetLinkDefaultRoute", "SetLinkDefaultRoute", link, defaultRouteWriter(on));
}

void ResolvedClient::setDomains(std::uint32_t link, const std::vector<std::string>& domains) const {
    callForLink("SetLinkDomains", "SetLinkDomains", link, domainsWriter(domains));
}

void ResolvedClient::setServers(std::uint32_t link, const std::vector<std::string>& servers) const {
    auto records = mapped(servers, &ResolvedServer::parse);
    callForLink("SetLinkDNSEx", "SetLinkDNSEx", link, serversWriter(std::move(records)));
}

void ResolvedClient::callForLink(const char* method, const char* networkdMethod, std::uint32_t link,
                                 const SystemBus::Writer& write) const {
    auto arguments = [&](sd_bus_message* message) {
        checked(sd_bus_message_append(message, "i", static_cast<std::int32_t>(link)), "D-Bus");
        if (write) write(message);
    };
    speaking([&] {
        try {
            bus->call({service, managerPath, managerInterface, method}, arguments);
        } catch (const BusError& error) {
            if (error.name != linkBusy) throw;
            bus->call({"org.freedesktop.network1", "/org/freedesktop/network1", "org.freedesktop.network1.Manager",
                       networkdMethod},
                      arguments);
        }
    });
}

} // namespace nimbrel
