/*
 * Checks the rules of time: retry delays, when a domain is looked up again, how long its addresses
 * are kept, and when a jump of the clock counts as a wake. Times are passed in or come from a
 * manual clock, so nothing here waits. Most expectations are offsets in seconds from one fixed
 * start.
 */
#include <gmock/gmock.h>

#include "Base/JsonCoding.h"
#include "Platform/Backoff.h"
#include "Platform/ClockWakeDetector.h"
#include "Platform/DomainResolution.h"
#include "support/ManualQueue.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using Status = DNSLookup::Status;

constexpr Date start{1000};
constexpr IPv4Address first(10, 0, 0, 9);
constexpr IPv4Address second(10, 0, 1, 1);

DNSLookup answer(std::vector<IPv4Address> addresses, std::optional<std::uint32_t> ttl) {
    return {.status = Status::ok, .addresses = std::move(addresses), .ttl = ttl};
}

TEST(Backoff, StaysInsideItsSchedule) {
    // Counts below zero take the first delay, and counts past the end of the schedule stay at its
    // last.
    for (auto [attempts, delay] : {std::pair{-3, 2}, {0, 2}, {1, 5}, {2, 15}, {3, 30}, {4, 60}, {1000, 60}}) {
        EXPECT_EQ(Backoff::delay(attempts), delay) << attempts;
    }
}

TEST(DomainResolution, TheTimeToLiveSetsRefreshAndExpiryWithinBounds) {
    // Refresh is half the time to live, held between 30 and 300; retention is twice that time, but
    // at least 600. So 100 gives 50 and 600, while 3600 gives 300 and 7200. Without a time to live
    // the values are 300 and 600. The last case doubles to a number that does not fit in 32 bits.
    const std::tuple<std::optional<std::uint32_t>, Seconds, Seconds> cases[] = {
        {0, 30, 600}, {100, 50, 600}, {3600, 300, 7200}, {std::nullopt, 300, 600}, {UINT32_MAX, 300, 8589934590}};
    for (const auto& [ttl, refresh, retention] : cases) {
        DomainResolution resolution;
        EXPECT_TRUE(resolution.isDue(start));
        resolution.record(answer({first}, ttl), start);
        EXPECT_FALSE(resolution.isDue(start + refresh - 1));
        EXPECT_TRUE(resolution.isDue(start + refresh));
        EXPECT_EQ(resolution.entries.at(first), start + retention);
    }
}

TEST(DomainResolution, AddressesOutlastSilenceButNotAnAnswer) {
    DomainResolution resolution;
    // Retention is 600 for both answers, so the second address expires at 600 and the first at
    // 800. At 700 the former is already overdue, yet failures remove nothing. Silence is dated
    // from the first failure, not the latest.
    resolution.record(answer({second}, 60), start);
    resolution.record(answer({first}, 60), start + 200);
    resolution.record({.status = Status::timeout}, start + 700);
    resolution.record({.status = Status::serverFailure}, start + 730);
    EXPECT_THAT(resolution.addresses(), ElementsAre(first, second));
    EXPECT_EQ(resolution.silentSince, start + 700);
    EXPECT_EQ(resolution.nextRefresh, start + 760);

    const DNSLookup gone{.status = Status::nxdomain};
    // That the name does not exist is an answer, so it ends the silence and drops what has
    // expired. It leaves the last success alone, and the first address stays until 800.
    resolution.record(gone, start + 760);
    EXPECT_THAT(resolution.addresses(), ElementsAre(first));
    EXPECT_EQ(resolution.silentSince, std::nullopt);
    EXPECT_EQ(resolution.nextRefresh, start + 820);
    EXPECT_EQ(resolution.lastSuccess, start + 200);
    EXPECT_EQ(resolution.problem(), gone.summary());

    // At 800 the first address goes: the moment of expiry already counts as expired.
    resolution.recordObserved({second}, 60, start + 800);
    EXPECT_THAT(resolution.addresses(), ElementsAre(second));
    EXPECT_EQ(resolution.problem(), std::nullopt);
}

TEST(DomainResolution, OnlyItsOwnLookupsShortenAnything) {
    DomainResolution resolution;
    resolution.recordObserved({first}, 3600, start);
    // By itself this would give an expiry of 605 and a refresh at 35, but an observed answer does
    // not bring either forward. The lookup recorded below does, to 10 + 600.
    resolution.recordObserved({first}, 60, start + 5);
    EXPECT_EQ(resolution.entries.at(first), start + 7200);
    EXPECT_EQ(resolution.nextRefresh, start + 300);
    resolution.record(answer({first}, 60), start + 10);
    EXPECT_EQ(resolution.entries.at(first), start + 610);
}

TEST(DomainResolution, CodesItsEntriesAsAnAlternatingList) {
    DomainResolution resolution;
    resolution.record(answer({first}, 60), start);
    // Addresses and expiry times alternate in one flat list: 1600 is 1000 + 600. A list of odd
    // length leaves an address without a time and is refused.
    const std::string text = R"({"entries":["10.0.0.9",1600],"lastStatus":"ok","lastSuccess":1000,"nextRefresh":1030})";
    EXPECT_EQ(encodeJson(resolution, JsonStyle::helper), text);
    EXPECT_EQ(decodeJson<DomainResolution>(text, JsonStyle::helper), resolution);
    EXPECT_THROW(decodeJson<DomainResolution>(R"({"entries":["10.0.0.9"],"nextRefresh":1})", JsonStyle::helper),
                 DecodingError);
}

TEST(ClockWakeDetector, ReportsEachSleepOfOverTenSecondsOnce) {
    ManualClock clock;
    ClockWakeDetector detector(clock);
    EXPECT_FALSE(detector.pollWake());
    // A sleep of exactly 10 is no wake. The zero after 3600 shows that a sleep is not reported
    // twice, and a clock set back is no wake either.
    for (auto [slept, isWake] :
         {std::pair{0.0, false}, {3600, true}, {0, false}, {10, false}, {10.5, true}, {-3600, false}}) {
        clock.advance(30);
        clock.sleep(slept);
        EXPECT_EQ(detector.pollWake(), isWake) << slept;
    }
}

} // namespace
} // namespace nimbrel::test
