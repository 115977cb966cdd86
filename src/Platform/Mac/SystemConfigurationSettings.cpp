/*
 * Reads and edits the stored network preferences, and turns to the fallback controller when a
 * service or setting cannot be handled there. Apart from manual IPv6, a setter packs its edit and
 * its fallback into a Change for write, which stages it on the open batch's handle or else locks,
 * edits, commits and applies on a fresh one. Readers use the batch's handle too while one is open.
 * The pointer currentBatch switches between the two modes, and only batch sets it.
 */
#include "Platform/Mac/SystemConfigurationSettings.h"

#include "Base/ScopeExit.h"

namespace nimbrel {
namespace {

using Texts = std::vector<std::string>;
using Service = NetworkPreferences::Service;
using Protocol = NetworkPreferences::Protocol;
using Type = NetworkPreferences::ProtocolType;
using Setting = SettingChange::Setting;

constexpr const char* client = "com.nimbrel.helper.settings";
constexpr Seconds serviceListLifetime = 3;
constexpr const char* serversKey = "ServerAddresses";
constexpr const char* exceptionsKey = "ExceptionsList";

std::optional<Protocol> protocolOf(const Service& service, Type type) {
    const Protocol* protocol = valueAt(service.protocols, type);
    return protocol ? std::optional(*protocol) : std::nullopt;
}

Properties configurationOf(const Service& service, Type type) {
    return protocolOf(service, type).value_or(Protocol()).configuration;
}

Protocol withList(Protocol protocol, const std::string& key, const Texts& items) {
    // An empty list removes the key instead of storing an empty array. Reading it back still gives
    // an empty list, which for DNS means automatic.
    if (items.empty()) {
        protocol.configuration.values.erase(key);
    } else {
        protocol.configuration.values[key] = items;
    }
    return protocol;
}

/// Nothing for a method whose details only networksetup tells.
std::optional<IPv6Setting> storedMethod(const Protocol& ipv6) {
    const auto method = ipv6.configuration.text("ConfigMethod");
    if (method == "Automatic") return IPv6::Automatic{};
    if (method == "LinkLocal") return IPv6::LinkLocal{};
    return std::nullopt;
}

ProxyStatus proxySwitches(const Properties& proxies) {
    return {proxies.isOn("HTTPEnable"), proxies.isOn("HTTPSEnable"), proxies.isOn("SOCKSEnable"),
            proxies.isOn("ProxyAutoConfigEnable")};
}

/// Holds the lock from before the edit until the result is in force.
bool commitLocked(NetworkPreferences& preferences, const std::function<bool()>& edit) {
    if (!preferences.lock()) return false;
    const ScopeExit unlock([&] { preferences.unlock(); });
    // The chain stops at the first failure, so a refused edit is never committed. The unlock runs
    // on leaving, after apply, and is not reached when the lock itself failed.
    return edit() && preferences.commit() && preferences.apply();
}

} // namespace

std::optional<std::vector<NetworkServiceInfo>> SystemConfigurationSettings::services() {
    // With a list read at uptime 10, a call at 12 reuses it and one at 13 lists again. A failed
    // listing is not stored, so the next call tries anew.
    if (cachedServices && clock.uptime() - cachedServices->readAt < serviceListLifetime) return cachedServices->list;
    auto listed = fallback.services();
    if (listed) cachedServices = {clock.uptime(), *listed};
    return listed;
}

std::optional<Texts> SystemConfigurationSettings::dnsServers(const std::string& service) {
    if (const auto stored = read(service)) return configurationOf(*stored, Type::dns).list(serversKey);
    return fallback.dnsServers(service);
}

bool SystemConfigurationSettings::setDNSServers(const std::string& service, const Texts& servers) {
    // Captures a copy, because a batch keeps the Change after this call has returned. A service
    // without a DNS protocol gets a default one.
    const auto edit = [servers](const std::optional<Protocol>& dns) {
        return withList(dns.value_or(Protocol()), serversKey, servers);
    };
    return write({{service, Setting::dnsServers}, Type::dns, edit, [=, this] {
                      return fallback.setDNSServers(service, servers);
                  }});
}

std::optional<IPv6Setting> SystemConfigurationSettings::ipv6(const std::string& service) {
    const auto stored = read(service);
    if (const auto protocol = stored ? protocolOf(*stored, Type::ipv6) : std::nullopt) {
        if (!protocol->enabled) return IPv6::Off{};
        if (auto method = storedMethod(*protocol)) return method;
    }
    return fallback.ipv6(service);
}

bool SystemConfigurationSettings::setIPv6(const std::string& service, const IPv6Setting& setting) {
    if (std::holds_alternative<IPv6::Manual>(setting)) return fallback.setIPv6(service, setting);
    // Only switching off, and back on to the method it had, is done here.
    const auto edit = [setting](const std::optional<Protocol>& protocol) -> std::optional<Protocol> {
        // Switching off keeps the configuration, so the method survives. With Automatic stored, a
        // later Automatic just enables the protocol again, while LinkLocal differs from the stored
        // method and goes to the fallback.
        if (!protocol || (!isOff(setting) && storedMethod(*protocol) != setting)) return std::nullopt;
        return Protocol{!isOff(setting), protocol->configuration};
    };
    return write(
        {{service, Setting::ipv6}, Type::ipv6, edit, [=, this] { return fallback.setIPv6(service, setting); }});
}

std::optional<ProxyStatus> SystemConfigurationSettings::proxyStatus(const std::string& service) {
    if (const auto stored = read(service)) return proxySwitches(configurationOf(*stored, Type::proxies));
    return fallback.proxyStatus(service);
}

std::optional<Texts> SystemConfigurationSettings::bypassDomains(const std::string& service) {
    if (const auto stored = read(service)) return configurationOf(*stored, Type::proxies).list(exceptionsKey);
    return fallback.bypassDomains(service);
}

bool SystemConfigurationSettings::setBypassDomains(const std::string& service, const Texts& domains) {
    const auto edit = [domains](const std::optional<Protocol>& proxies) {
        // Unlike DNS, a service without a proxies protocol is not given one; returning nothing
        // sends the change to the fallback.
        return proxies ? std::optional(withList(*proxies, exceptionsKey, domains)) : std::nullopt;
    };
    return write({{service, Setting::bypassDomains}, Type::proxies, edit, [=, this] {
                      return fallback.setBypassDomains(service, domains);
                  }});
}

bool SystemConfigurationSettings::effectiveProxyEnabled() {
    const auto proxies = system->effectiveProxies();
    return proxies ? proxySwitches(*proxies).anyManual() : fallback.effectiveProxyEnabled();
}

std::vector<SettingChange> SystemConfigurationSettings::batch(const Job& body) {
    Batch gathered{currentBatch ? nullptr : system->openPreferences(client)};
    // Inside another batch no handle is opened: the body just runs, and its writes join the outer
    // batch because currentBatch still points there. Without a handle or a current location the
    // body runs plainly too, and each change is written on its own.
    if (!gathered.preferences || !gathered.preferences->currentSet()) return NetworkSettingsManaging::batch(body);
    {
        currentBatch = &gathered;
        // Cleared before the commit, even if the body throws, so that the writes below take the
        // unbatched path and no pointer to the local Batch is left behind.
        const ScopeExit leave([this] { currentBatch = nullptr; });
        body();
    }
    if (gathered.pending.empty() || commitLocked(*gathered.preferences, [] { return true; })) return {};

    std::vector<SettingChange> lost;
    // Each pending change is worked out again on a fresh handle, from what the service has by
    // then, and falls back if needed. Only those that fail both ways are reported.
    for (const Change& change : gathered.pending) {
        if (!write(change)) lost.push_back(change.subject);
    }
    return lost;
}

std::optional<Service> SystemConfigurationSettings::find(const std::string& name, NetworkPreferences& preferences) {
    const auto set = preferences.currentSet();
    if (!set) return std::nullopt;
    if (const auto* named = findIf(*set, [&](const Service& each) { return each.name == name; })) return *named;

    // networksetup may know the service by another name; its device then tells which one is meant.
    const auto listed = services().value_or(std::vector<NetworkServiceInfo>());
    const auto* info = findIf(listed, [&](const NetworkServiceInfo& each) { return each.name == name; });
    if (!info || info->device.empty()) return std::nullopt;
    const auto onDevice = filtered(*set, [&](const Service& each) { return each.device == info->device; });
    // Several services on one device would leave it open which is meant, so only a single match
    // counts.
    return onDevice.size() == 1 ? std::optional(onDevice.front()) : std::nullopt;
}

std::optional<Service> SystemConfigurationSettings::read(const std::string& name) {
    if (currentBatch) return find(name, *currentBatch->preferences);
    const auto preferences = system->openPreferences(client);
    return preferences ? find(name, *preferences) : std::nullopt;
}

bool SystemConfigurationSettings::stage(const Change& change, NetworkPreferences& preferences) {
    const auto service = find(change.subject.service, preferences);
    if (!service) return false;
    // The edit starts from the protocol as this handle has it, including changes staged earlier in
    // the batch.
    const auto edited = change.edit(protocolOf(*service, change.type));
    return edited && preferences.setProtocol(service->id, change.type, *edited);
}

bool SystemConfigurationSettings::write(const Change& change) {
    if (currentBatch) {
        // In a batch, true for a staged change does not yet mean it is in force; if it is lost
        // later, batch reports it. A change that cannot be staged runs its fallback at once and
        // stays out of the pending list, so it is not made twice.
        if (!stage(change, *currentBatch->preferences)) return change.runFallback();
        currentBatch->pending.push_back(change);
        return true;
    }
    const auto preferences = system->openPreferences(client);
    const bool done = preferences && commitLocked(*preferences, [&] { return stage(change, *preferences); });
    return done || change.runFallback();
}

} // namespace nimbrel
