#include "Platform/Linux/NetlinkRouteManager.h"

#include <net/if.h>

#include <map>
#include <unordered_set>

#include "Base/Collections.h"
#include "Base/FileDescriptor.h"
#include "Localization/L10n.h"
#include "Platform/Linux/Fence.h"
#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/StandbyFence.h"

namespace nimbrel {
namespace {

using Result = RouteOperationResult;
using Networks = std::unordered_set<IPv4Network>;
using LinkNames = std::map<std::uint32_t, std::string>;

LinkNames linkNames() {
    LinkNames names;
    for (auto& link : KernelNetwork::links()) names[link.index] = std::move(link.name);
    return names;
}

KernelRoute described(const KernelNetwork::Route& route, const LinkNames& names) {
    using Kind = KernelRoute::Kind;
    std::optional<std::string> label;
    if (route.destination.prefixLength() == 0) label = "default";
    const std::string* name = valueAt(names, route.link);
    KernelRoute described = route.isReject
                                ? KernelRoute(route.destination, Kind::reject, "lo", std::nullopt, false, label)
                                : KernelRoute(route.destination, route.gateway ? Kind::gateway : Kind::link,
                                              name ? *name : "", route.gateway, false, label);
    described.metric = route.metric;
    return described;
}

bool isStandby(const KernelNetwork::Route& route) {
    return route.isReject && route.metric == RouteSpec::standbyMetric;
}

Networks onLinkNetworks() {
    Networks networks;
    for (const auto& address : KernelNetwork::addresses()) networks.insert(address.onLink);
    return networks;
}

/// A DNS answer waits for its host route, so that one is decided without listing a table of any size.
bool isSurelyFree(IPv4Network destination) {
    if (!destination.isHost()) return false;
    try {
        NetlinkMessage entry = KernelNetwork::matchingEntry(destination.address());
        return KernelNetwork::isInMainTable(entry) && KernelNetwork::route(entry).destination != destination;
    } catch (const std::system_error&) {
        return false;
    }
}

/// A standby route is beneath every other, so it occupies nothing that they need.
Networks occupiedAmong(const std::vector<RouteSpec>& specs) {
    Networks occupied;
    if (std::ranges::all_of(specs, &RouteSpec::isStandby)) return occupied;
    if (specs.size() == 1 && isSurelyFree(specs.front().destination)) return occupied;
    for (const auto& route : KernelNetwork::routes()) {
        if (!isStandby(route)) occupied.insert(route.destination);
    }
    return occupied;
}

Result resultOf(int error) {
    switch (error) {
        case 0: return Result::ok();
        case EEXIST: return Result::exists();
        case ESRCH: return Result::notFound();
        default: return Result::failed(errorText(error));
    }
}

/// One change and how it ended.
struct Change {
    RouteSpec spec;
    Result result;
};

/// Route changes that go to the kernel together, each with its result, in the order given.
class Changes {
public:
    void add(const RouteSpec& spec, std::uint16_t flags) {
        // Not the link scope, even without a gateway: the kernel would take a tunnel's 128.0.0.0/1 for the way to a
        // router that has gone, and send the tunnel's own packets into it.
        rtmsg header{.rtm_protocol = NetlinkRouteManager::protocol, .rtm_scope = RT_SCOPE_UNIVERSE};
        if (!queue(spec, {RTM_NEWROUTE, static_cast<std::uint16_t>(NLM_F_CREATE | flags), header})) {
            settle(spec, resultOf(ENODEV));
        }
    }

    /// Which routes a deletion may take: only ours where a route of the kernel's own would match as well.
    enum class Taking { any, onlyOurs };

    void remove(const RouteSpec& spec, Taking taking) {
        rtmsg header{.rtm_scope = RT_SCOPE_NOWHERE};
        if (taking == Taking::onlyOurs) header.rtm_protocol = NetlinkRouteManager::protocol;
        if (!queue(spec, {RTM_DELROUTE, 0, header})) settle(spec, Result::notFound());
    }

    /// For a change that is decided without the kernel.
    void settle(const RouteSpec& spec, Result result) { changes.push_back({spec, std::move(result)}); }

    /// Without `standby`, the standby tables do not follow: the fence's owner matches them afterwards.
    std::vector<Change> send(StandbyFencing* standby) && {
        std::vector<int> errors = Netlink().change(messages);
        if (contains(errors, ENETUNREACH)) retryThroughDistantRouter(errors);
        if (standby) fenceStandbys(errors, *standby);
        for (std::size_t sent = 0; sent < errors.size(); ++sent) changes[places[sent]].result = resultOf(errors[sent]);
        return std::move(changes);
    }

    /// Those that went to the kernel fail with the reason; those decided without it keep their results.
    std::vector<Change> failed(const std::string& reason) && {
        for (std::size_t place : places) changes[place].result = Result::failed(reason);
        return std::move(changes);
    }

private:
    /// False when the route's interface does not exist.
    bool queue(const RouteSpec& spec, NetlinkMessage message) {
        auto& header = message.family<rtmsg>();
        header.rtm_family = AF_INET;
        header.rtm_table = RT_TABLE_MAIN;
        header.rtm_dst_len = static_cast<std::uint8_t>(spec.destination.prefixLength());
        header.rtm_type = spec.isReject() ? RTN_UNREACHABLE : RTN_UNICAST;
        message.put(RTA_DST, spec.destination.address());
        // Without a metric, a deletion takes the lowest route of the kind: never a standby in the place of another.
        if (spec.isStandby()) message.put(RTA_PRIORITY, RouteSpec::standbyMetric);
        if (const auto* gateway = std::get_if<RouteSpec::Gateway>(&spec.target)) {
            message.put(RTA_GATEWAY, gateway->address);
        } else if (const auto* interface = std::get_if<RouteSpec::Interface>(&spec.target)) {
            auto [known, isNew] = indexes.try_emplace(interface->name);
            if (isNew) known->second = ::if_nametoindex(interface->name.c_str());
            if (known->second == 0) return false;
            message.put(RTA_OIF, known->second);
        }
        places.push_back(changes.size());
        changes.push_back({spec, Result::ok()});
        messages.push_back(std::move(message));
        return true;
    }

    /// Hosting providers put the router outside the machine's subnet. The kernel then takes a route through it only in
    /// the form that the default route has.
    void retryThroughDistantRouter(std::vector<int>& errors) {
        auto uplink = KernelNetwork::uplink();
        if (!uplink || !uplink->route.assumesGatewayOnLink) return;
        Netlink netlink;
        for (std::size_t sent = 0; sent < errors.size(); ++sent) {
            NetlinkMessage& message = messages[sent];
            if (errors[sent] != ENETUNREACH || KernelNetwork::route(message).gateway != uplink->route.gateway) continue;
            message.family<rtmsg>().rtm_flags |= RTNH_F_ONLINK;
            message.put(RTA_OIF, uplink->link.index);
            errors[sent] = netlink.change({&message, 1}).front();
        }
    }

    /// The standby routes that are in the main table now, and those that are not, go to our own table too.
    void fenceStandbys(const std::vector<int>& errors, StandbyFencing& standby) const {
        std::vector<RouteSpec> added;
        std::vector<RouteSpec> deleted;
        for (std::size_t sent = 0; sent < errors.size(); ++sent) {
            const RouteSpec& spec = changes[places[sent]].spec;
            if (!spec.isStandby()) continue;
            bool adds = messages[sent].header().nlmsg_type == RTM_NEWROUTE;
            if (adds && (errors[sent] == 0 || errors[sent] == EEXIST)) added.push_back(spec);
            if (!adds && (errors[sent] == 0 || errors[sent] == ESRCH)) deleted.push_back(spec);
        }
        standby.follow(added, deleted);
    }

    std::vector<NetlinkMessage> messages;
    /// For each message, its place in `changes`.
    std::vector<std::size_t> places;
    std::vector<Change> changes;
    std::map<std::string, std::uint32_t> indexes;
};

struct Performed {
    /// Each change that the plan made, with its result.
    std::vector<Change> changes;
    /// Why netlink failed, when it did.
    std::optional<std::string> failure;
};

Performed perform(StandbyFencing* standby, const std::function<void(Changes&)>& plan) {
    Changes changes;
    try {
        plan(changes);
        return {std::move(changes).send(standby)};
    } catch (const std::system_error& error) {
        // The plan may have failed before it came to every change: the caller sees only those that it made.
        return {std::move(changes).failed(error.what()), error.what()};
    }
}

/// One result for each spec, in their order, for a plan that makes one change for each.
std::vector<Result> resultsFor(const std::vector<RouteSpec>& specs, StandbyFencing& standby,
                               const std::function<void(Changes&)>& plan) {
    Performed performed = perform(&standby, plan);
    if (performed.changes.size() != specs.size()) {
        return std::vector(specs.size(), Result::failed(performed.failure.value_or(errorText(EIO))));
    }
    return mapped(performed.changes, [](const Change& change) { return change.result; });
}

} // namespace

NetlinkRouteManager::NetlinkRouteManager(ProtectionAcrossRestart protection, std::shared_ptr<StandbyFencing> standby)
    : standby(std::move(standby)), holdsProtection(protection == ProtectionAcrossRestart::heldUntilAdopted) {}

tl::expected<RoutingTable, std::string> NetlinkRouteManager::table() try {
    auto routes = KernelNetwork::routes();
    LinkNames names = linkNames();
    // A link that has vanished between the two readings took its routes along.
    std::erase_if(routes, [&](const auto& route) { return !route.isReject && !names.contains(route.link); });
    return RoutingTable(mapped(routes, [&](const auto& route) { return described(route, names); }));
} catch (const std::system_error& error) {
    return tl::unexpected(std::string(error.what()));
}

std::optional<RouteLookup> NetlinkRouteManager::lookup(IPv4Address address) try {
    KernelRoute match = described(KernelNetwork::route(KernelNetwork::matchingEntry(address)), linkNames());
    return RoutingTable({match}).lookup(address);
} catch (const std::system_error&) {
    // The kernel does not name a route that rejects.
    auto routes = table();
    auto match = routes ? routes->lookup(address) : std::nullopt;
    return match && match->isReject ? match : std::nullopt;
}

RouteOperationResult NetlinkRouteManager::add(const RouteSpec& spec) {
    return addBatch({spec})->front();
}

RouteOperationResult NetlinkRouteManager::remove(const RouteSpec& spec) {
    return deleteBatch({spec})->front();
}

RouteOperationResult NetlinkRouteManager::replace(const RouteSpec& spec, const std::vector<KernelRoute>& displacing) {
    bool mayBeTheKernels = displacing.empty() || displacing.front().kind == KernelRoute::Kind::link;
    auto plan = [&](Changes& changes) {
        if (mayBeTheKernels && onLinkNetworks().contains(spec.destination)) {
            changes.settle(spec,
                           Result::failed(tr("%@ — собственная сеть одного из интерфейсов", spec.destination.cidr())));
        } else {
            changes.add(spec, NLM_F_REPLACE);
        }
    };
    return resultsFor({spec}, *standby, plan).front();
}

RouteManaging::BatchResults NetlinkRouteManager::addBatch(const std::vector<RouteSpec>& specs) {
    return resultsFor(specs, *standby, [&](Changes& changes) {
        // The kernel itself objects only to an occupant with the same metric.
        Networks occupied = occupiedAmong(specs);
        for (const RouteSpec& spec : specs) {
            // Only a route at the same metric keeps a standby out, and that the kernel itself reports.
            if (!spec.isStandby() && occupied.contains(spec.destination)) {
                changes.settle(spec, Result::exists());
            } else {
                changes.add(spec, NLM_F_EXCL);
            }
        }
    });
}

RouteManaging::BatchResults NetlinkRouteManager::deleteBatch(const std::vector<RouteSpec>& specs) {
    return resultsFor(specs, *standby, [&](Changes& changes) {
        Networks onLink = onLinkNetworks();
        for (const RouteSpec& spec : specs) {
            changes.remove(spec, onLink.contains(spec.destination) ? Changes::Taking::onlyOurs : Changes::Taking::any);
        }
    });
}

RouteManaging::UnadoptedRemoval NetlinkRouteManager::removeUnadopted(const std::vector<RouteSpec>& keeping) {
    std::unordered_set<RouteSpec> kept(keeping.begin(), keeping.end());
    // What the run before left in the standby tables, and its rules, are the fence's: it follows at once.
    Performed performed = perform(nullptr, [&](Changes& changes) {
        LinkNames names = linkNames();
        for (const auto& route : KernelNetwork::routes()) {
            // The name hold's route is its own.
            if (route.protocol != protocol || Fence::isHoldRoute(route.destination)) continue;
            RouteSpec spec{route.destination, described(route, names).routeTarget()};
            if (!kept.contains(spec)) changes.remove(spec, Changes::Taking::onlyOurs);
        }
    });

    // A table that could not be read names no stray, and what would not go is owed.
    UnadoptedRemoval removal;
    for (Change& change : performed.changes) {
        if (change.result.succeeded()) {
            removal.notes.push_back(tr("снят забытый маршрут %@", change.spec.description()));
        } else if (change.result.kind != Result::Kind::notFound) {
            removal.left.push_back(std::move(change.spec));
        }
    }
    // The engine settles again on each check while something of the run before is still in the table.
    if (!performed.failure && removal.left.empty()) holdsProtection = false;
    return removal;
}

} // namespace nimbrel
