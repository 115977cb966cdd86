// Adding a country's networks to the kernel, beside `ip -batch`.

#include <fstream>

#include "Figures.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "support/Lab/Lab.h"

using namespace nimbrel;

namespace {

constexpr std::uint32_t routeCount = 20'000;
constexpr IPv4Address router(192, 168, 77, 1);

} // namespace

int main() {
    test::enterLab();

    std::vector<RouteSpec> specs;
    std::ofstream script("/run/routes");
    for (std::uint32_t index = 0; index < routeCount; ++index) {
        auto network = IPv4Network::containing(IPv4Address(IPv4Address(45, 0, 0, 0).value + index * 512), 24);
        specs.push_back({network, RouteSpec::Gateway{router}});
        script << "route add " << network.cidr() << " via " << router.description() << "\n";
    }
    // Flushes the script to disk before ip reads it.
    script.close();

    NetlinkRouteManager routes;
    auto milliseconds = [&](auto add) {
        return 1000 * bench::median(5, [&] {
                   Seconds taken = bench::timed(add);
                   // Deleting does two jobs outside the timed part: a route that was not added
                   // makes its deletion fail and stops the run, and the kernel is emptied for the
                   // next round.
                   if (!std::ranges::all_of(routes.deleteBatch(specs).value(), &RouteOperationResult::succeeded))
                       throw std::runtime_error("a route was not in the kernel");
                   return taken;
               });
    };
    double ours = milliseconds([&] { routes.addBatch(specs); });
    double reference = milliseconds([] { test::shell("ip -batch /run/routes"); });
    bench::report({"Add 20,000 routes", ours, "ip -batch", reference, "ms", bench::Bound::atMost, 1});
}
