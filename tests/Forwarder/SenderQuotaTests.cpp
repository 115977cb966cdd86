#include "Forwarder/SenderQuota.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <string>
#include <tuple>
#include <vector>

#include "Base/FileDescriptor.h"
#include "lab/controls/RelayAsBefore.h"
#include "support/ManualQueue.h"

namespace nimbrel {
namespace {

using Origin = SenderQuota::Origin;

/// Takes slots for one sender, and counts whether it was asked who it is.
struct Taker {
    Sender sender;
    Origin origin = Origin::machine;
    int asked = 0;
    std::list<SenderQuota::Slot> held;

    void take(SenderQuota& quota, int count = 1, int wakeUp = -1, SenderQuota::Zone zone = ZoneAnswerTimes::none) {
        for (int each = 0; each < count; ++each) {
            held.push_back(quota.take(
                origin,
                [this] {
                    ++asked;
                    return sender;
                },
                wakeUp, zone));
        }
    }
    /// Forgets what was taken over, as the work that held it ends.
    int keptAfterEndingTakenOver() {
        held.remove_if([](const SenderQuota::Slot& slot) { return slot.wasTakenOver(); });
        return static_cast<int>(held.size());
    }
    /// Forgets what was refused or taken over.
    int granted() {
        held.remove_if([](const SenderQuota::Slot& slot) { return !slot || slot.wasTakenOver(); });
        return static_cast<int>(held.size());
    }
};

TEST(SenderQuotaTest, AsksNobodyWhileAQuarterIsFreeAndThenTakesOverTheOldestOfWhoeverHoldsTheMost) {
    SenderQuota quota(64);
    FileDescriptor wakeUp(::eventfd(0, EFD_NONBLOCK));
    Taker flood{1};
    flood.take(quota, 64, wakeUp.get());
    EXPECT_EQ(flood.asked, 64 - 48);
    EXPECT_EQ(quota.inUse(), 64);
    std::uint64_t signalled = 0;
    EXPECT_EQ(::read(wakeUp.get(), &signalled, sizeof signalled), -1) << "nothing was taken over yet";

    // Full, a newcomer is never turned away: the oldest of those that nobody was asked for goes first.
    Taker light{2};
    light.take(quota);
    EXPECT_TRUE(light.held.front());
    EXPECT_TRUE(flood.held.front().wasTakenOver());
    EXPECT_FALSE(std::next(flood.held.begin())->wasTakenOver());
    EXPECT_EQ(::read(wakeUp.get(), &signalled, sizeof signalled), sizeof signalled);
    EXPECT_EQ(quota.inUse(), 64);

    // The flood's newcomers push out its own oldest, and never the light sender's one slot.
    flood.take(quota, 500, wakeUp.get());
    EXPECT_EQ(flood.keptAfterEndingTakenOver(), 63);
    EXPECT_FALSE(light.held.front().wasTakenOver());
    EXPECT_EQ(quota.inUse(), 64);
    flood.held.clear();
    EXPECT_EQ(quota.inUse(), 1);
}

TEST(SenderQuotaTest, ALightSenderKeepsItsSlotsWhateverNumberOfSendersFloods) {
    for (int identities : {1, 2, 8, 64, 1000}) {
        SenderQuota quota(64);
        std::list<Taker> flooders;
        for (int index = 0; index < identities; ++index) flooders.push_back({Sender(100 + index)});
        Taker light{2};
        // A few outstanding, renewed now and then; where every flooder holds only one, it may hold one too.
        std::size_t outstanding = identities < 64 ? 3 : 1;
        for (int round = 0; round < 3000; ++round) {
            std::next(flooders.begin(), round % identities)->take(quota);
            if (round % 100 == 0) {
                if (light.held.size() == outstanding) light.held.pop_front();
                light.take(quota);
            }
        }
        EXPECT_EQ(light.keptAfterEndingTakenOver(), outstanding) << identities << " identities";
        int flooded = 0;
        for (Taker& flooder : flooders) flooded += flooder.keptAfterEndingTakenOver();
        EXPECT_EQ(flooded, 64 - static_cast<int>(outstanding)) << identities << " identities";
    }
}

TEST(SenderQuotaTest, AmongOneSendersQueriesTheOldestGoFirst) {
    // The machine's resolver asks for every user, flooder and root alike, as one sender.
    SenderQuota quota(64);
    Taker resolver{7};
    resolver.take(quota, 1000);
    resolver.take(quota);
    SenderQuota::Slot& fresh = resolver.held.back();
    resolver.take(quota, 63);
    EXPECT_FALSE(fresh.wasTakenOver()) << "outlives as many newcomers as there are other slots";
    resolver.take(quota);
    EXPECT_TRUE(fresh.wasTakenOver());
}

TEST(SenderQuotaTest, GuestsHoldNoMoreThanTheirShareAndTakeOverOnlyEachOther) {
    SenderQuota quota(64, 16);
    Taker bridge{10, Origin::guest};
    Taker otherBridge{11, Origin::guest};
    Taker user{1};
    bridge.take(quota, 1000);
    EXPECT_EQ(bridge.keptAfterEndingTakenOver(), 16);
    EXPECT_EQ(bridge.asked, 1000) << "a guest's sender costs no system call, and is always known";
    otherBridge.take(quota, 4);
    EXPECT_EQ(bridge.keptAfterEndingTakenOver(), 12);

    // The machine's own users have the rest, and a full relay takes over whoever holds the most.
    user.take(quota, 48);
    EXPECT_EQ(bridge.keptAfterEndingTakenOver() + otherBridge.keptAfterEndingTakenOver(), 16);
    Taker root{0};
    root.take(quota, 4);
    EXPECT_EQ(user.keptAfterEndingTakenOver(), 44);
    bridge.take(quota, 100);
    EXPECT_EQ(user.keptAfterEndingTakenOver() + root.keptAfterEndingTakenOver(), 48);
}

TEST(SenderQuotaTest, ASendersQueryKeepsItsSlotForItsFairTime) {
    test::ManualClock clock;
    SenderQuota quota(8, 4, SenderQuota::Patience{.floor = 0.1, .ceiling = 1}, clock);
    Taker resolver{7};
    resolver.take(quota, 8);
    resolver.take(quota, 100);
    EXPECT_EQ(resolver.granted(), 8) << "a newcomer of the same sender waits for a query's fair time";
    EXPECT_EQ(quota.inUse(), 8);

    // A much lighter sender is never kept waiting.
    Taker root{0};
    root.take(quota);
    EXPECT_EQ(root.granted(), 1);
    EXPECT_EQ(resolver.granted(), 7);

    // After the fair time each query past it makes way, once, oldest first; the newcomers' own wait again.
    clock.advance(0.13);
    resolver.take(quota, 100);
    EXPECT_EQ(resolver.granted(), 7);
    EXPECT_EQ(quota.inUse(), 8);
    EXPECT_FALSE(root.held.front().wasTakenOver());
    clock.advance(0.13);
    Taker late{7};
    late.take(quota, 2);
    EXPECT_EQ(late.granted(), 2);
    EXPECT_EQ(resolver.granted(), 5);
}

TEST(SenderQuotaTest, BeyondTheSlotsAtEaseTheHeaviestSendersWorkPastItsFairTimeEnds) {
    test::ManualClock clock;
    SenderQuota quota(64, 64, SenderQuota::Patience{.floor = 0.1, .ceiling = 1, .pressedAbove = 8}, clock);
    Taker flood{10, Origin::guest};
    Taker light{11, Origin::guest};
    flood.take(quota, 20);
    light.take(quota, 2);
    EXPECT_EQ(flood.keptAfterEndingTakenOver() + light.keptAfterEndingTakenOver(), 22) << "within their fair time";

    // The next one finds the flood's oldest past it: they end until no more than 8 are held, and it comes in.
    clock.advance(0.13);
    SenderQuota::Slot* newest = &flood.held.back();
    flood.take(quota);
    EXPECT_FALSE(newest->wasTakenOver());
    EXPECT_EQ(flood.keptAfterEndingTakenOver(), 7);
    EXPECT_EQ(light.keptAfterEndingTakenOver(), 2) << "the lighter sender's, as old, are kept";
    EXPECT_EQ(quota.inUse(), 9);

    // At ease, work waits as long as it takes.
    flood.held.clear();
    clock.advance(10);
    light.take(quota);
    EXPECT_EQ(light.keptAfterEndingTakenOver(), 3);
}

TEST(SenderQuotaTest, TheSlotsInUseFollowTheFairTimeUpToTheirNumber) {
    // 80 a second: 8 slots for the fair time of 0.1 s, 20 for 0.25 s, and no more than the 32 there are for 0.5 s.
    test::ManualClock clock;
    SenderQuota quota(32, 16, SenderQuota::Patience{.floor = 0.08, .ceiling = 1, .mostTakenPerSecond = 80}, clock);
    auto learn = [&](Seconds took) {
        for (int each = 0; each < 8; ++each) {
            Taker one{1};
            one.take(quota);
            one.held.front().giveBack(took);
        }
    };
    for (auto [took, slots, guests] : {std::tuple(0.08, 8, 4), std::tuple(0.2, 20, 10), std::tuple(0.4, 32, 16)}) {
        learn(took);
        Taker resolver{7};
        resolver.take(quota, 100);
        EXPECT_EQ(resolver.granted(), slots) << took;
        resolver.held.clear();
        Taker bridge{10, Origin::guest};
        bridge.take(quota, 100);
        EXPECT_EQ(bridge.granted(), guests) << took;
    }
}

TEST(SenderQuotaTest, TheFairTimeIsLearnedFromAnswersWithinAFloorAndACeiling) {
    SenderQuota quota(8, SenderQuota::Patience{.floor = 0.05, .ceiling = 1.5});
    EXPECT_DOUBLE_EQ(quota.fairTime(), 0.05 * 1.25) << "a quarter more than the floor, until answers come";
    auto answerIn = [&](Seconds took, int count) {
        for (int each = 0; each < count; ++each) {
            Taker one{1};
            one.take(quota);
            one.held.front().giveBack(took);
        }
    };
    answerIn(0.25, 10);
    EXPECT_NEAR(quota.fairTime(), 0.25 * 1.25, 0.001) << "rises with a slower upstream at once";
    answerIn(0.001, 1);
    EXPECT_GT(quota.fairTime(), 0.25) << "falls slowly";
    answerIn(0.001, 200);
    EXPECT_DOUBLE_EQ(quota.fairTime(), 0.05) << "never below the floor";
    answerIn(30, 3);
    EXPECT_DOUBLE_EQ(quota.fairTime(), 1.5);
}

TEST(SenderQuotaTest, AZoneAnsweredSlowlyButSteadilyKeepsItsWorkUnderPressureWhileAFloodEnds) {
    test::ManualClock clock;
    SenderQuota quota(64, 64, SenderQuota::Patience{.floor = 0.05, .ceiling = 1.5, .pressedAbove = 8}, clock);
    const auto slow = ZoneAnswerTimes::of("s1.slow.example");
    const auto quick = ZoneAnswerTimes::of("q1.quick.example");
    const auto never = ZoneAnswerTimes::of("f1.void.example");
    auto answerIn = [&](SenderQuota::Zone zone, Seconds took, int count) {
        for (int each = 0; each < count; ++each) {
            Taker one{1};
            one.take(quota, 1, -1, zone);
            clock.advance(took);
            one.held.front().giveBack(took);
        }
    };
    Seconds usualBefore = quota.fairTime();
    answerIn(slow, 0.25, 16);
    EXPECT_DOUBLE_EQ(quota.fairTime(), usualBefore) << "the slow zone's answers, its first too, leave the usual time";
    answerIn(quick, 0.001, 40);
    EXPECT_DOUBLE_EQ(quota.fairTime(never), 0.05) << "the quick answers bring the usual time down";
    EXPECT_GT(quota.fairTime(slow), 0.3);
    EXPECT_LT(quota.fairTime(slow), 0.35) << "steady answers: about a quarter more than they take";

    // The machine's resolver asks for everyone as one sender: a flood of names never answered, and among them one
    // of the slow zone, asked for root.
    Taker resolver{7};
    resolver.take(quota, 10, -1, never);
    Taker root{7};
    root.take(quota, 1, -1, slow);
    resolver.take(quota, 10, -1, never);
    for (int step = 0; step < 6; ++step) {
        clock.advance(0.05);
        resolver.take(quota, 5, -1, never);
        EXPECT_FALSE(root.held.front().wasTakenOver()) << step;
    }
    EXPECT_LE(quota.inUse(), 9);
    EXPECT_EQ(resolver.keptAfterEndingTakenOver(), quota.inUse() - 1) << "the flood's oldest went";

    // Past its own time, the slow zone's work ends too.
    clock.advance(0.1);
    resolver.take(quota, 10, -1, never);
    EXPECT_TRUE(root.held.front().wasTakenOver());
}

TEST(SenderQuotaTest, AZoneNotYetAnsweredHasTheFirstTimeUntilItsWorkFindsAnAnswerOrNone) {
    test::ManualClock clock;
    SenderQuota quota(
        64, 64,
        SenderQuota::Patience{.floor = 0.05, .ceiling = 1.5, .pressedAbove = 8, .firstTime = 1, .mostOnFirstTime = 2},
        clock);
    const Seconds usual = 0.05 * 1.25;
    const auto never = ZoneAnswerTimes::of("f1.void.example");
    const auto slow = ZoneAnswerTimes::of("s1.slow.example");
    EXPECT_DOUBLE_EQ(quota.fairTime(never), 1);
    EXPECT_DOUBLE_EQ(quota.fairTime(ZoneAnswerTimes::none), usual) << "what is no query has the usual time";

    // The machine's resolver asks for everyone as one sender, known as a guest is: a flood of one zone's names that
    // are never answered. Its first two have the first time and outlast the pressure, the others end past the usual
    // time.
    Taker resolver{7, Origin::guest};
    resolver.take(quota, 20, -1, never);
    clock.advance(0.5);
    resolver.take(quota, 1, -1, never);
    auto flood = resolver.held.begin();
    EXPECT_FALSE(flood->wasTakenOver());
    EXPECT_FALSE(std::next(flood)->wasTakenOver());
    EXPECT_TRUE(std::next(flood, 2)->wasTakenOver());
    EXPECT_EQ(resolver.keptAfterEndingTakenOver(), 9);

    // Past the first time they end too, and the zone's names have the usual time from then on.
    clock.advance(0.6);
    resolver.take(quota, 10, -1, never);
    EXPECT_EQ(resolver.keptAfterEndingTakenOver(), 10);
    EXPECT_DOUBLE_EQ(quota.fairTime(never), usual);
    clock.advance(0.1);
    resolver.take(quota, 1, -1, never);
    EXPECT_EQ(resolver.keptAfterEndingTakenOver(), 9) << "the newest of the flood ended past the usual time";

    // A slow zone's first query, asked for root amid the flood, keeps its slot while the flood's work ends; once it
    // is answered, the zone has a time of its own.
    Taker root{7, Origin::guest};
    root.take(quota, 1, -1, slow);
    for (int step = 0; step < 5; ++step) {
        clock.advance(0.05);
        resolver.take(quota, 5, -1, never);
    }
    EXPECT_FALSE(root.held.front().wasTakenOver());
    EXPECT_LE(resolver.keptAfterEndingTakenOver(), 10);
    root.held.front().giveBack(0.25);
    EXPECT_DOUBLE_EQ(quota.fairTime(slow), 0.75);
}

TEST(SenderQuotaTest, WorkOnTheFirstTimeThatCameAtEaseKeepsNoNewcomerOutOnceTheFloodsWorkHasHadItsTime) {
    // What nobody was asked for came in at ease and goes first; were work on the first time among it, it would stand
    // first for a second, and every newcomer be refused while the flood's own work waits past its time.
    test::ManualClock clock;
    SenderQuota quota(
        16, 16,
        SenderQuota::Patience{.floor = 0.05, .ceiling = 1.5, .pressedAbove = 12, .firstTime = 1, .mostOnFirstTime = 2},
        clock);
    const auto never = ZoneAnswerTimes::of("f1.void.example");
    Taker resolver{7};
    resolver.take(quota, 16, -1, never);
    clock.advance(0.1);
    resolver.take(quota, 20, -1, never);
    clock.advance(0.1);
    Taker later{7};
    later.take(quota, 5, -1, never);
    EXPECT_EQ(later.granted(), 5) << "the newcomers take over the flood's work past its time";
}

TEST(SenderQuotaTest, AFloodOfEverNewZonesHasTheFirstTimeOnlyInTheFewSlotsForIt) {
    test::ManualClock clock;
    SenderQuota quota(
        64, 64,
        SenderQuota::Patience{.floor = 0.05, .ceiling = 1.5, .pressedAbove = 8, .firstTime = 1, .mostOnFirstTime = 2},
        clock);
    int names = 0;
    Taker resolver{7, Origin::guest};
    auto flood = [&](int count) {
        for (int each = 0; each < count; ++each) {
            resolver.take(quota, 1, -1, ZoneAnswerTimes::of("f.z" + std::to_string(names++) + ".example"));
        }
    };
    flood(30);
    clock.advance(0.5);
    flood(30);
    std::vector<bool> kept;
    for (auto slot = resolver.held.begin(); slot != std::next(resolver.held.begin(), 30); ++slot) {
        kept.push_back(!slot->wasTakenOver());
    }
    EXPECT_EQ(std::ranges::count(kept, true), 2);
    EXPECT_TRUE(kept[0] && kept[1]);
    EXPECT_EQ(quota.fairTime(ZoneAnswerTimes::of("f.next.example")), 0.05 * 1.25) << "while they are held";

    // Past it they end, and the flood's next new zones have the slots for it; once the flood's work is over, the
    // next new zone has the first time again.
    clock.advance(0.6);
    flood(30);
    EXPECT_EQ(resolver.keptAfterEndingTakenOver(), 30);
    EXPECT_EQ(quota.fairTime(ZoneAnswerTimes::of("f.next.example")), 0.05 * 1.25);
    resolver.held.clear();
    EXPECT_EQ(quota.fairTime(ZoneAnswerTimes::of("f.next.example")), 1);
}

TEST(SenderQuotaTest, AZonesTimeFollowsTheSpreadOfItsAnswers) {
    struct Case {
        std::vector<Seconds> answers;
        Seconds least;
        Seconds most;
    };
    for (const auto& [answers, least, most] : {
             Case{{0.25}, 0.75, 0.75},                                     // a first answer: three times it
             Case{std::vector<Seconds>(30, 0.25), 0.3125, 0.32},           // steady: a quarter more
             Case{{0.01, 0.3, 0.01, 0.3, 0.01, 0.3, 0.01, 0.3}, 0.5, 1.0}, // spread: four deviations more
             Case{std::vector<Seconds>(30, 0.001), 0.05, 0.05},            // within the floor
             Case{{5.0}, 1.5, 1.5},                                        // and the ceiling
         }) {
        AnswerTimer timer;
        for (Seconds took : answers) timer.learn(took);
        EXPECT_GE(timer.patience(0.05, 1.5), least - 1e-9) << answers.size() << " answers, the last " << answers.back();
        EXPECT_LE(timer.patience(0.05, 1.5), most + 1e-9) << answers.size() << " answers, the last " << answers.back();
    }
    EXPECT_EQ(ZoneAnswerTimes::of("a.slow.example"), ZoneAnswerTimes::of("b.slow.example"));
    EXPECT_NE(ZoneAnswerTimes::of("a.slow.example"), ZoneAnswerTimes::of("slow.example"));
    EXPECT_NE(ZoneAnswerTimes::of("localhost"), ZoneAnswerTimes::none);
}

TEST(SenderQuotaTest, GuestsWithAShareOfNoneStillHoldOneAndNeverMoreThanAllTheSlots) {
    SenderQuota quota(4, 0);
    Taker user{1};
    user.take(quota, 4);
    std::list<Taker> guests;
    for (Sender each = 10; each < 30; ++each) {
        guests.push_back({each, Origin::guest});
        guests.back().take(quota, 3);
    }
    int heldByGuests = 0;
    for (Taker& guest : guests) heldByGuests += guest.granted();
    EXPECT_EQ(heldByGuests, 1);
    EXPECT_EQ(quota.inUse(), 4);
    EXPECT_EQ(user.granted(), 3);
}

TEST(SenderQuotaTest, TheLabsControlRefusesANewcomerOnceItsSixtyFourSlotsAreTaken) {
    Admissions before = lab::admissionsAsBefore({});
    std::list<Admission::Slot> held;
    Sender sender = 1;
    auto identify = [&] { return sender++; };
    for (int count = 0; count < 64; ++count)
        held.push_back(before.queries->take(SenderOrigin::guest, identify, -1, ZoneAnswerTimes::none));
    EXPECT_EQ(std::ranges::count_if(held, [](const Admission::Slot& slot) { return bool(slot); }), 64);
    EXPECT_FALSE(before.queries->take(SenderOrigin::machine, identify, -1, ZoneAnswerTimes::none))
        << "refused, not taken over";
    held.pop_front();
    EXPECT_TRUE(before.queries->take(SenderOrigin::machine, identify, -1, ZoneAnswerTimes::none));
    EXPECT_EQ(before.connections->inUse(), 0);
}

} // namespace
} // namespace nimbrel
