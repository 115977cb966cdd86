// Adding a country's networks to the kernel, beside `ip -batch`.

#include <sched.h>

#include <cstdlib>
#include <fstream>

#include "Figures.h"
#include "Platform/Linux/NetlinkRouteManager.h"

using namespace nimbrel;

namespace {

constexpr std::uint32_t routeCount = 20'000;
constexpr IPv4Address router(192, 168, 77, 1);

void require(bool condition, const char* what) {
    if (condition) return;
    fmt::print(stderr, "Failed: {}\n", what);
    std::exit(EXIT_FAILURE);
}

void shell(const char* command) {
    require(std::system(command) == 0, command);
}

} // namespace

int main() {
    require(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "making namespaces, which needs root");
    shell("mount --make-rprivate / && mount -t tmpfs run /run");
    shell("ip link add eth0 up type veth && ip link set veth0 up && ip address add 192.168.77.2/24 dev eth0");

    std::vector<RouteSpec> specs;
    std::ofstream script("/run/routes");
    for (std::uint32_t index = 0; index < routeCount; ++index) {
        auto network = IPv4Network::containing(IPv4Address(IPv4Address(45, 0, 0, 0).value + index * 512), 24);
        specs.push_back({network, RouteSpec::Gateway{router}});
        script << "route add " << network.cidr() << " via " << router.description() << "\n";
    }
    script.close();

    NetlinkRouteManager routes;
    auto milliseconds = [&](auto add) {
        return 1000 * bench::median(5, [&] {
                   Seconds taken = bench::timed(add);
                   require(std::ranges::all_of(routes.deleteBatch(specs).value(), &RouteOperationResult::succeeded),
                           "finding every route in the kernel");
                   return taken;
               });
    };
    double ours = milliseconds([&] { routes.addBatch(specs); });
    double reference = milliseconds([] { shell("ip -batch /run/routes"); });
    bench::report({"Add 20,000 routes", ours, "ip -batch", reference, "ms", bench::Bound::atMost, 1});
}
