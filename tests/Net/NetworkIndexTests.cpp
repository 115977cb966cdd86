/*
 * Compares NetworkIndex with a plain linear search over its own list, using pseudo-random
 * networks. Each new network is first looked up in both ways and then added, so the answers are
 * compared at every size from empty to 39.
 */
#include <gtest/gtest.h>

#include <random>

#include "Net/NetworkIndex.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

TEST(NetworkIndex, AgreesWithSearchingTheListFromItsStart) {
    // The constant seed makes a failure repeatable, since the standard fixes the output of
    // mt19937.
    std::mt19937 random(1);
    for (int round = 0; round < 100; ++round) {
        NetworkIndex index;
        // The reference answer is the position of the first match in the order of the list. The
        // lambda holds index by reference and so sees the networks added later.
        auto first = [&](auto matches) -> std::optional<std::size_t> {
            auto found = std::ranges::find_if(index.networks(), matches);
            if (found == index.networks().end()) return std::nullopt;
            return found - index.networks().begin();
        };
        for (int count = 0; count < 40; ++count) {
            // Few address bits vary, so that networks often meet.
            IPv4Address address(static_cast<std::uint32_t>(random()) & 0xC0810003);
            // The remainder runs from 0 to 35, so prefixes beyond 32 are passed to containing as
            // well. The mask leaves six bits free, two at each end and two between, giving 64
            // addresses.
            auto wanted = IPv4Network::containing(address, static_cast<int>(random() % 36));
            ASSERT_EQ(index.firstEqual(wanted), first([&](IPv4Network each) { return each == wanted; }));
            ASSERT_EQ(index.firstOverlapping(wanted), first([&](IPv4Network each) { return each.overlaps(wanted); }));
            // An equal network does not count as wider, hence the inequality in the reference
            // search.
            ASSERT_EQ(index.hasWider(wanted),
                      first([&](IPv4Network each) { return each != wanted && each.contains(wanted); }).has_value());
            // Added after the queries; otherwise the network would find itself, and misses would
            // not be tested.
            index.add(wanted);
        }
    }
}

} // namespace
} // namespace nimbrel::test
