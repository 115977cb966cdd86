/*
 * Keeps network services and an exit's DNS scoping in memory. The getters and setters for a single
 * service go through `read` and `write`, which look it up by name and heed its `isUnreadable` and
 * `refusesChanges` flags. Accepted writes are appended to `changes`, and `batch` cuts the tail off
 * that record to report what it lost. The scoping half returns a line of text when its state
 * changes and an empty list when a call repeats what already holds.
 */
#include "support/Platform/FakeNetworkSettings.h"

#include "Base/Collections.h"
#include "Parsing/PhysicalInterface.h"

namespace nimbrel::test {

std::vector<std::string> FakeExitDNSScoping::scope(const std::vector<IPv4Address>& dns, const std::string& interface) {
    // Both must match: the same servers on another interface are scoped anew and reported again.
    if (servers == dns && scopedInterface == interface) return {};
    servers = dns;
    scopedInterface = interface;
    return {"scoped to " + interface};
}

Pending<std::vector<std::string>> FakeExitDNSScoping::startScope(const std::vector<IPv4Address>& dns,
                                                                 const std::string& interface) {
    steps.push_back("start " + interface);
    // Runs before `resolverIsAway` is read, so a test can flip that flag in the hook and have this
    // very start see it.
    if (onStart) onStart();
    namesServersInPlaceOfResolver = throughResolver && resolverIsAway;
    // The arguments are captured by value because settling may come after the caller's own are
    // gone. `this` is a bare pointer, so the fake must outlive the pending result.
    return Pending<std::vector<std::string>>([this, dns, interface] {
        steps.push_back("settle " + interface);
        return scope(dns, interface);
    });
}

std::vector<std::string> FakeExitDNSScoping::unscope() {
    if (!scopingActive()) return {};
    servers.clear();
    scopedInterface.clear();
    isProtecting = false;
    return {"unscoped"};
}

std::vector<std::string> FakeExitDNSScoping::protectWithoutInterface(const std::vector<IPv4Address>& /*dns*/) {
    // The exchange sets the flag and yields its old value, so a second call stays silent until
    // `unscope` clears it.
    if (std::exchange(isProtecting, true)) return {};
    return {"protected"};
}

using Settings = FakeNetworkSettings;

Settings::Service& Settings::add(const std::string& name, const std::string& device) {
    // The container is a deque so that the returned reference survives later calls of `add`; an
    // `erase` may invalidate it.
    return all.emplace_back(Service{{name, device, true, PhysicalInterface::isPhysical(device)}});
}

void Settings::erase(const std::string& name) {
    std::erase_if(all, [&](const Service& service) { return service.info.name == name; });
}

Settings::Service* Settings::find(const std::string& name) {
    return findIf(all, [&](const Service& service) { return service.info.name == name; });
}

Settings::Service& Settings::operator[](const std::string& name) {
    if (Service* service = find(name)) return *service;
    throw std::out_of_range("no service " + name);
}

template <class Value>
std::optional<Value> Settings::read(const std::string& name, Value Service::* field) {
    const Service* service = find(name);
    // An unknown service and an unreadable one look the same to the caller.
    if (!service || service->isUnreadable) return std::nullopt;
    return service->*field;
}

template <class Value>
bool Settings::write(SettingChange change, Value Service::* field, const Value& value) {
    Service* service = find(change.service);
    // A refused change leaves neither a new value nor a record. An accepted one is recorded even
    // if the value is the same as before.
    if (!service || service->refusesChanges) return false;
    service->*field = value;
    changes.push_back(std::move(change));
    return true;
}

std::optional<std::vector<NetworkServiceInfo>> Settings::services() {
    if (listingFails) return std::nullopt;
    return mapped(all, &Service::info);
}

std::optional<Settings::Texts> Settings::dnsServers(const std::string& service) {
    return read(service, &Service::dns);
}

bool Settings::setDNSServers(const std::string& service, const Texts& servers) {
    return write({service, SettingChange::Setting::dnsServers}, &Service::dns, servers);
}

std::optional<IPv6Setting> Settings::ipv6(const std::string& service) {
    return read(service, &Service::ipv6);
}

bool Settings::setIPv6(const std::string& service, const IPv6Setting& setting) {
    return write({service, SettingChange::Setting::ipv6}, &Service::ipv6, setting);
}

std::optional<ProxyStatus> Settings::proxyStatus(const std::string& service) {
    return read(service, &Service::proxy);
}

std::optional<Settings::Texts> Settings::bypassDomains(const std::string& service) {
    return read(service, &Service::bypass);
}

bool Settings::setBypassDomains(const std::string& service, const Texts& domains) {
    return write({service, SettingChange::Setting::bypassDomains}, &Service::bypass, domains);
}

std::vector<SettingChange> Settings::batch(const Job& body) {
    const std::deque<Service> before = all;
    // A count rather than an iterator, since the vector may reallocate while the body runs. With 2
    // changes before and 3 made by the body, a lost batch returns the last 3.
    const auto earlierChanges = std::ssize(changes);
    body();
    if (!losesBatches) return {};
    // Overwrites the services in place, flags included, so the body must not have erased one.
    // `changes` keeps the lost changes.
    std::ranges::copy(before, all.begin());
    return {changes.begin() + earlierChanges, changes.end()};
}

} // namespace nimbrel::test
