#pragma once

#include <systemd/sd-bus.h>

#include "Platform/Linux/LinkDNS.h"
#include "Platform/Linux/ResolvedServer.h"
#include "Platform/Linux/SystemBus.h"

/// systemd-resolved's records on the bus: read out of its replies, and written into the calls that it takes. What
/// cannot be read or written throws `BusError`.
namespace nimbrel::ResolvedMessages {

constexpr const char* service = "org.freedesktop.resolve1";
constexpr const char* managerPath = "/org/freedesktop/resolve1";
constexpr const char* managerInterface = "org.freedesktop.resolve1.Manager";
constexpr const char* linkInterface = "org.freedesktop.resolve1.Link";
/// The answer for a link that systemd-networkd manages.
constexpr const char* linkBusy = "org.freedesktop.resolve1.LinkBusy";

/// The path of a link's object.
std::string linkPath(std::uint32_t index);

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

/// The address, port and name that follow the family in a server's record.
ResolvedServer readServer(sd_bus_message* reply, std::int32_t family);
/// A link's servers, in the notation of `LinkDNS`.
std::vector<std::string> readLinkServers(sd_bus_message* reply);
/// What `LinkDNS` holds, from all the properties of a link.
LinkDNS readLink(sd_bus_message* reply);
std::string domainText(const char* domain, int routeOnly);

SystemBus::Writer defaultRouteWriter(bool on);
SystemBus::Writer domainsWriter(std::vector<std::string> domains);
SystemBus::Writer serversWriter(std::vector<ResolvedServer> records);

/// Asks for a property of the given D-Bus type, for `read`.
SystemBus::Request property(const char* path, const char* interface, const char* member, const char* type,
                            SystemBus::Reader read);

} // namespace nimbrel::ResolvedMessages
