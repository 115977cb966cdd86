#include "Platform/Linux/Resolvectl.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <systemd/sd-bus.h>

#include <array>
#include <charconv>
#include <stdexcept>

#include "Base/Collections.h"
#include "Base/ScopeExit.h"

namespace nimbrel {
namespace {

constexpr const char* service = "org.freedesktop.resolve1";
constexpr const char* managerPath = "/org/freedesktop/resolve1";
constexpr const char* managerInterface = "org.freedesktop.resolve1.Manager";
constexpr const char* linkInterface = "org.freedesktop.resolve1.Link";
constexpr const char* linkBusy = "org.freedesktop.resolve1.LinkBusy";

/// One DNS server as resolved holds it.
struct Server {
    std::int32_t family = AF_INET;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    std::string name;

    std::size_t size() const { return family == AF_INET6 ? 16 : 4; }
};

/// As resolvectl writes it: "address:port#name", the port and name only when set, an IPv6 address in brackets
/// before a port.
std::string textOf(const Server& server) {
    std::array<char, INET6_ADDRSTRLEN> address{};
    ::inet_ntop(server.family, server.address.data(), address.data(), address.size());
    std::string text = address.data();
    if (server.port != 0) {
        text = (server.family == AF_INET6 ? "[" + text + "]" : text) + ":" + std::to_string(server.port);
    }
    return server.name.empty() ? text : text + "#" + server.name;
}

/// Reads what `textOf` writes, and an IPv6 address with "%link" after it.
Server serverFrom(std::string_view text) {
    Server server;
    auto refuse = [&]() -> Server { throw std::runtime_error("systemd-resolved: bad server " + std::string(text)); };
    std::string_view rest = text;
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        server.name = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::string_view address = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return refuse();
        address = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return refuse();
            port = rest.substr(close + 2);
        }
    } else if (std::ranges::count(rest, ':') == 1) {
        address = rest.substr(0, rest.find(':'));
        port = rest.substr(rest.find(':') + 1);
    }
    address = address.substr(0, address.find('%'));
    if (!port.empty()) {
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), server.port);
        if (error != std::errc() || end != port.data() + port.size()) return refuse();
    }
    server.family = address.find(':') == std::string_view::npos ? AF_INET : AF_INET6;
    if (::inet_pton(server.family, std::string(address).c_str(), server.address.data()) != 1) return refuse();
    return server;
}

/// Reads the address, port and name that follow the family in a server's record.
Server readServer(sd_bus_message* reply, std::int32_t family) {
    Server server{.family = family};
    const void* bytes = nullptr;
    std::size_t size = 0;
    checked(sd_bus_message_read_array(reply, 'y', &bytes, &size), "D-Bus");
    const char* name = nullptr;
    checked(sd_bus_message_read(reply, "qs", &server.port, &name), "D-Bus");
    if (size != server.size()) throw BusError({}, "D-Bus: a server's address of " + std::to_string(size) + " bytes");
    std::memcpy(server.address.data(), bytes, size);
    server.name = name ? name : "";
    return server;
}

std::string domainText(const char* domain, int routeOnly) {
    return (routeOnly ? "~" : "") + std::string(domain);
}

/// Reads an array of records, giving each record's reader the message inside it.
template <class Record>
void eachRecord(sd_bus_message* reply, const char* contents, Record record) {
    checked(sd_bus_message_enter_container(reply, 'a', (std::string("(") + contents + ")").c_str()), "D-Bus");
    while (checked(sd_bus_message_enter_container(reply, 'r', contents), "D-Bus") > 0) {
        record();
        checked(sd_bus_message_exit_container(reply), "D-Bus");
    }
    checked(sd_bus_message_exit_container(reply), "D-Bus");
}

std::vector<std::string> readLinkServers(sd_bus_message* reply) {
    std::vector<std::string> servers;
    eachRecord(reply, "iayqs", [&] {
        std::int32_t family = 0;
        checked(sd_bus_message_read(reply, "i", &family), "D-Bus");
        servers.push_back(textOf(readServer(reply, family)));
    });
    return servers;
}

/// Takes what the checks read from all the properties of a link.
LinkDNS readLink(sd_bus_message* reply) {
    LinkDNS settings;
    checked(sd_bus_message_enter_container(reply, 'a', "{sv}"), "D-Bus");
    while (checked(sd_bus_message_enter_container(reply, 'e', "sv"), "D-Bus") > 0) {
        const char* property = nullptr;
        checked(sd_bus_message_read(reply, "s", &property), "D-Bus");
        std::string_view name = property;
        if (name == "DNSEx") {
            checked(sd_bus_message_enter_container(reply, 'v', "a(iayqs)"), "D-Bus");
            settings.servers = readLinkServers(reply);
            checked(sd_bus_message_exit_container(reply), "D-Bus");
        } else if (name == "Domains") {
            checked(sd_bus_message_enter_container(reply, 'v', "a(sb)"), "D-Bus");
            eachRecord(reply, "sb", [&] {
                const char* domain = nullptr;
                int routeOnly = 0;
                checked(sd_bus_message_read(reply, "sb", &domain, &routeOnly), "D-Bus");
                settings.domains.push_back(domainText(domain, routeOnly));
            });
            checked(sd_bus_message_exit_container(reply), "D-Bus");
        } else if (name == "DefaultRoute") {
            int on = 0;
            checked(sd_bus_message_read(reply, "v", "b", &on), "D-Bus");
            settings.defaultRoute = on != 0;
        } else {
            checked(sd_bus_message_skip(reply, "v"), "D-Bus");
        }
        checked(sd_bus_message_exit_container(reply), "D-Bus");
    }
    checked(sd_bus_message_exit_container(reply), "D-Bus");
    return settings;
}

std::string linkPath(std::uint32_t index) {
    char* path = nullptr;
    checked(sd_bus_path_encode("/org/freedesktop/resolve1/link", std::to_string(index).c_str(), &path), "D-Bus");
    ScopeExit release([path] { std::free(path); });
    return path;
}

SystemBus::Writer defaultRouteWriter(bool on) {
    return
        [on](sd_bus_message* message) { checked(sd_bus_message_append(message, "b", static_cast<int>(on)), "D-Bus"); };
}

SystemBus::Writer domainsWriter(std::vector<std::string> domains) {
    return [domains = std::move(domains)](sd_bus_message* message) {
        checked(sd_bus_message_open_container(message, 'a', "(sb)"), "D-Bus");
        for (const std::string& domain : domains) {
            bool routeOnly = domain.starts_with('~');
            std::string name = routeOnly ? domain.substr(1) : domain;
            checked(sd_bus_message_append(message, "(sb)", name.c_str(), static_cast<int>(routeOnly)), "D-Bus");
        }
        checked(sd_bus_message_close_container(message), "D-Bus");
    };
}

SystemBus::Writer serversWriter(std::vector<Server> records) {
    return [records = std::move(records)](sd_bus_message* message) {
        checked(sd_bus_message_open_container(message, 'a', "(iayqs)"), "D-Bus");
        for (const Server& server : records) {
            checked(sd_bus_message_open_container(message, 'r', "iayqs"), "D-Bus");
            checked(sd_bus_message_append(message, "i", server.family), "D-Bus");
            checked(sd_bus_message_append_array(message, 'y', server.address.data(), server.size()), "D-Bus");
            checked(sd_bus_message_append(message, "qs", server.port, server.name.c_str()), "D-Bus");
            checked(sd_bus_message_close_container(message), "D-Bus");
        }
        checked(sd_bus_message_close_container(message), "D-Bus");
    };
}

/// Asks for a property of the given D-Bus type, for `read`.
SystemBus::Request property(const char* path, const char* interface, const char* member, const char* type,
                            std::function<void(sd_bus_message*)> read) {
    return {{service, path, "org.freedesktop.DBus.Properties", "Get"},
            [interface, member](sd_bus_message* message) {
                checked(sd_bus_message_append(message, "ss", interface, member), "D-Bus");
            },
            [type, read = std::move(read)](sd_bus_message* reply) {
                checked(sd_bus_message_enter_container(reply, 'v', type), "D-Bus");
                read(reply);
            }};
}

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

} // namespace

bool LinkDNS::routes(const std::string& domain) const {
    return contains(domains, "~" + domain) || contains(domains, domain);
}

bool Resolvectl::isRunning() const try { return bus->hasOwner(service); } catch (const BusError&) {
    // A bus that cannot tell says nothing of resolved. Taken for running, the calls that follow fail with the bus's
    // own words; taken for absent, the exit's DNS would go through resolv.conf past a resolved that still runs.
    return true;
}

Resolvectl::Settings Resolvectl::readServers() const {
    return read(false);
}

Resolvectl::Settings Resolvectl::read(const std::function<void()>& meanwhile) const {
    return read(true, meanwhile);
}

Resolvectl::Settings Resolvectl::read(bool whole, const std::function<void()>& meanwhile) const {
    return speaking([&] {
        // The manager lists the servers and domains of every link too, but a link's loopback server under the index
        // of the loopback link: only those under 0 are taken from it.
        Settings settings{{global, {}}};
        LinkDNS& shared = settings[global];
        std::vector<SystemBus::Request> requests{
            property(managerPath, managerInterface, "DNSEx", "a(iiayqs)", [&](sd_bus_message* reply) {
                eachRecord(reply, "iiayqs", [&] {
                    std::int32_t link = 0;
                    std::int32_t family = 0;
                    checked(sd_bus_message_read(reply, "ii", &link, &family), "D-Bus");
                    Server server = readServer(reply, family);
                    if (link == 0 && !(family == AF_INET && server.address[0] == 127)) {
                        shared.servers.push_back(textOf(server));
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
        std::vector<std::optional<BusError>> failures = bus->callAll(requests, meanwhile);
        for (std::size_t place = 0; place < failures.size(); ++place) {
            // A link that resolved does not know, or no longer, has no settings to speak of.
            if (failures[place] && (place < ofManager || failures[place]->name.empty())) throw *failures[place];
        }
        return settings;
    });
}

std::vector<std::pair<std::string, std::string>> Resolvectl::linksOfMachine() {
    std::unique_ptr<struct if_nameindex[], void (*)(struct if_nameindex*)> links(::if_nameindex(), ::if_freenameindex);
    if (!links) throw BusError({}, std::string("if_nameindex: ") + std::strerror(errno));
    std::vector<std::pair<std::string, std::string>> found;
    for (const struct if_nameindex* link = links.get(); link->if_index != 0; ++link) {
        found.emplace_back(link->if_name, linkPath(link->if_index));
    }
    return found;
}

void Resolvectl::change(std::uint32_t link, const LinkDNS& current, const LinkDNS& wanted) const {
    // The default route comes first and the servers last, so that they never get a query that is not theirs.
    if (setsDefaultRoute(current, wanted)) setDefaultRoute(link, wanted.defaultRoute);
    if (wanted.domains != current.domains) setDomains(link, current.domains, wanted.domains);
    if (wanted.servers != current.servers) setServers(link, wanted.servers);
}

void Resolvectl::setDomains(std::uint32_t link, const std::vector<std::string>& current,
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

void Resolvectl::revert(std::uint32_t link) const {
    callForLink("RevertLink", "RevertLinkDNS", link);
}

void Resolvectl::setDefaultRoute(std::uint32_t link, bool on) const {
    callForLink("SetLinkDefaultRoute", "SetLinkDefaultRoute", link, defaultRouteWriter(on));
}

void Resolvectl::setDomains(std::uint32_t link, const std::vector<std::string>& domains) const {
    callForLink("SetLinkDomains", "SetLinkDomains", link, domainsWriter(domains));
}

void Resolvectl::setServers(std::uint32_t link, const std::vector<std::string>& servers) const {
    auto records = speaking([&] { return mapped(servers, serverFrom); });
    callForLink("SetLinkDNSEx", "SetLinkDNSEx", link, serversWriter(std::move(records)));
}

std::optional<std::vector<SystemBus::Request>> Resolvectl::callsOf(const Change& change) const {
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
    // In the order of `change`, which says why.
    if (setsDefaultRoute(current, wanted)) {
        calls.push_back(call("SetLinkDefaultRoute", defaultRouteWriter(wanted.defaultRoute)));
    }
    if (wanted.domains != current.domains) calls.push_back(call("SetLinkDomains", domainsWriter(wanted.domains)));
    if (wanted.servers != current.servers) {
        std::vector<Server> records;
        try {
            records = mapped(wanted.servers, serverFrom);
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
        calls.push_back(call("SetLinkDNSEx", serversWriter(std::move(records))));
    }
    return calls;
}

std::vector<std::optional<std::string>> Resolvectl::changeAll(std::span<const Change> changes) const {
    return settle(send({changes.begin(), changes.end()}));
}

Resolvectl::SentChanges Resolvectl::send(std::vector<Change> changes) const {
    SentChanges sent;
    std::vector<SystemBus::Request> requests;
    sent.unsent.resize(changes.size());
    for (std::size_t place = 0; place < changes.size(); ++place) {
        auto calls = callsOf(changes[place]);
        sent.unsent[place] = !calls;
        for (auto& call : calls.value_or(std::vector<SystemBus::Request>())) {
            requests.push_back(std::move(call));
            sent.owners.push_back(place);
        }
    }
    sent.changes = std::move(changes);
    try {
        sent.replies = bus->send(requests);
    } catch (const BusError&) {
        sent.replies.reset();
    }
    return sent;
}

std::vector<std::optional<std::string>> Resolvectl::settle(SentChanges sent) const {
    const std::vector<Change>& changes = sent.changes;
    std::vector<bool> failed(changes.size(), !sent.replies);
    if (sent.replies) {
        std::vector<std::optional<BusError>> answers = sent.replies->wait();
        for (std::size_t each = 0; each < answers.size(); ++each) {
            if (answers[each]) failed[sent.owners[each]] = true;
        }
    }

    // A link whose change failed anywhere takes its way again one call after the other, so that it ends as it would
    // have without the calls sent ahead: through networkd for a link of its, with a refused list of domains asked for
    // once more, and else with its servers as they were.
    std::vector<std::optional<std::string>> failures(changes.size());
    for (std::size_t place = 0; place < changes.size(); ++place) {
        if (!failed[place] && !sent.unsent[place]) continue;
        const Change& change = changes[place];
        try {
            change.wanted ? this->change(change.link, change.current, *change.wanted) : revert(change.link);
        } catch (const std::runtime_error& error) {
            failures[place] = error.what();
            if (!change.wanted || sent.unsent[place] || change.wanted->servers == change.current.servers) continue;
            try {
                setServers(change.link, change.current.servers);
            } catch (const std::runtime_error&) {
                // The link has gone, or resolved with it; what is recorded covers either state.
            }
        }
    }
    return failures;
}

void Resolvectl::callForLink(const char* method, const char* networkdMethod, std::uint32_t link,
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
