// Changing the fence's packet filter table as the direct list changes, with a large direct list: beside the whole
// table loaded, and beside the route that a direct answer adds.

#include "Figures.h"
#include "Platform/Linux/FencePacketFilter.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "support/Lab/Lab.h"

using namespace nimbrel;

namespace {

constexpr std::uint32_t directCount = 20'000;
constexpr std::uint32_t answerCount = 5'000;
constexpr IPv4Address router(192, 168, 77, 1);

IPv4Network directNetwork(std::uint32_t index) {
    return IPv4Network::containing(IPv4Address(IPv4Address(45, 0, 0, 0).value + index * 512), 24);
}

IPv4Network answeredAddress(std::uint32_t index) {
    return IPv4Network::host(IPv4Address(IPv4Address(100, 0, 0, 0).value + index));
}

} // namespace

int main() {
    test::enterLab();

    PacketFence fence{
        .zones = {{.tunnel = "ppp0", .destinations = {IPv4Network::containing(IPv4Address(10, 0, 0, 0), 8)}}},
        .exit = PacketFence::Exit{},
        .ourLinks = {"nimbrel-wg", "ppp0"}};
    for (std::uint32_t index = 0; index < directCount; ++index) fence.exit->allowed.push_back(directNetwork(index));
    for (std::uint32_t index = 0; index < answerCount; ++index) fence.exit->allowed.push_back(answeredAddress(index));

    PacketFilterLayer layer;
    double whole = 1000 * bench::timed([&] {
                       if (layer.follow(fence)) throw std::runtime_error("the table would not load");
                   });
    // Each round adds one answer's address, and the plan drops the oldest.
    std::uint32_t round = 0;
    double change = 1000 * bench::median(5, [&] {
                        fence.exit->allowed[directCount + round] = answeredAddress(answerCount + round);
                        ++round;
                        return bench::timed([&] {
                            if (layer.follow(fence)) throw std::runtime_error("the change would not load");
                        });
                    });
    // What a direct answer waits for before its client has the address: the address let through, and its route.
    NetlinkRouteManager routes;
    std::uint32_t answer = 0;
    double passed = 1'000'000 * bench::median(5, [&] {
                        const std::vector one{answeredAddress(2 * answerCount + ++answer)};
                        return bench::timed([&] { layer.letThrough(one); });
                    });
    double routed = 1'000'000 * bench::median(5, [&] {
                        RouteSpec spec{answeredAddress(3 * answerCount + ++answer), RouteSpec::Gateway{router}};
                        Seconds taken = bench::timed([&] { routes.add(spec); });
                        routes.remove(spec);
                        return taken;
                    });
    if (layer.remove()) throw std::runtime_error("the table would not go");

    bench::report({"Packet fence: change one address among 20,000 direct networks and 5,000 addresses", change,
                   "the table loaded whole", whole, "ms", bench::Bound::atMost, 0.05});
    bench::report({"Packet fence: one direct answer's address let through", passed, "its route added", routed, "µs",
                   bench::Bound::atMost, 5});
}
