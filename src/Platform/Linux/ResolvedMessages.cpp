/*
 * Converts between resolved's D-Bus messages and the program's server and link records. The
 * readers take values off a reply in the order of its signature, so each has to leave the reading
 * position just behind what it took for the next one to work. The writers return closures that own
 * their data, because they run only when a message is being built.
 */
#include "Platform/Linux/ResolvedMessages.h"

#include <cstring>

#include "Base/ScopeExit.h"

namespace nimbrel::ResolvedMessages {

// An object path element that starts with a digit has that digit escaped: index 12 becomes
// ".../link/_312", as "1" is 0x31. Plain concatenation would name no object.
std::string linkPath(std::uint32_t index) {
    char* path = nullptr;
    checked(sd_bus_path_encode("/org/freedesktop/resolve1/link", std::to_string(index).c_str(), &path), "D-Bus");
    // The library allocates the path and leaves it to the caller; the returned string is copied
    // before this frees it.
    ScopeExit release([path] { std::free(path); });
    return path;
}

// Takes the rest of an "iayqs" record, whose leading family the caller has already read.
ResolvedServer readServer(sd_bus_message* reply, std::int32_t family) {
    ResolvedServer server{.family = family};
    const void* bytes = nullptr;
    std::size_t size = 0;
    checked(sd_bus_message_read_array(reply, 'y', &bytes, &size), "D-Bus");
    const char* name = nullptr;
    checked(sd_bus_message_read(reply, "qs", &server.port, &name), "D-Bus");
    // Has to come before the copy below, which takes its length from the reply.
    if (size != server.size()) throw BusError({}, "D-Bus: a server's address of " + std::to_string(size) + " bytes");
    std::memcpy(server.address.data(), bytes, size);
    server.name = name ? name : "";
    return server;
}

// The inverse of the split in `domainsWriter`: ("corp.example", 1) gives "~corp.example", and with
// 0 the name stays bare.
std::string domainText(const char* domain, int routeOnly) {
    return (routeOnly ? "~" : "") + std::string(domain);
}

std::vector<std::string> readLinkServers(sd_bus_message* reply) {
    std::vector<std::string> servers;
    eachRecord(reply, "iayqs", [&] {
        std::int32_t family = 0;
        checked(sd_bus_message_read(reply, "i", &family), "D-Bus");
        servers.push_back(readServer(reply, family).text());
    });
    return servers;
}

// Properties may come in any order; one that is absent leaves its field as `LinkDNS` initialises
// it.
LinkDNS readLink(sd_bus_message* reply) {
    LinkDNS settings;
    checked(sd_bus_message_enter_container(reply, 'a', "{sv}"), "D-Bus");
    // Entering yields 0 at the end of the array, which ends the loop.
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
            // sd-bus stores a "b" as an int, so a `bool` here would be overrun.
            int on = 0;
            checked(sd_bus_message_read(reply, "v", "b", &on), "D-Bus");
            settings.defaultRoute = on != 0;
        } else {
            // An unread value would make leaving the entry fail.
            checked(sd_bus_message_skip(reply, "v"), "D-Bus");
        }
        checked(sd_bus_message_exit_container(reply), "D-Bus");
    }
    checked(sd_bus_message_exit_container(reply), "D-Bus");
    return settings;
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

// An empty list still writes an empty array, which keeps the message's signature whole.
SystemBus::Writer serversWriter(std::vector<ResolvedServer> records) {
    return [records = std::move(records)](sd_bus_message* message) {
        checked(sd_bus_message_open_container(message, 'a', "(iayqs)"), "D-Bus");
        for (const ResolvedServer& server : records) {
            // The struct is opened by hand because `sd_bus_message_append` would want the address
            // byte by byte.
            checked(sd_bus_message_open_container(message, 'r', "iayqs"), "D-Bus");
            checked(sd_bus_message_append(message, "i", server.family), "D-Bus");
            checked(sd_bus_message_append_array(message, 'y', server.address.data(), server.size()), "D-Bus");
            checked(sd_bus_message_append(message, "qs", server.port, server.name.c_str()), "D-Bus");
            checked(sd_bus_message_close_container(message), "D-Bus");
        }
        checked(sd_bus_message_close_container(message), "D-Bus");
    };
}

// `interface`, `member` and `type` are captured as bare pointers, so they must outlive the
// request, as string literals do.
SystemBus::Request property(const char* path, const char* interface, const char* member, const char* type,
                            SystemBus::Reader read) {
    return {{service, path, "org.freedesktop.DBus.Properties", "Get"},
            [interface, member](sd_bus_message* message) {
                checked(sd_bus_message_append(message, "ss", interface, member), "D-Bus");
            },
            [type, read = std::move(read)](sd_bus_message* reply) {
                // Fails if the variant holds another type; `read` then starts at the bare value.
                checked(sd_bus_message_enter_container(reply, 'v', type), "D-Bus");
                read(reply);
            }};
}

} // namespace nimbrel::ResolvedMessages
