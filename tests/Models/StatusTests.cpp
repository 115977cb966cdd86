/*
 * Covers the time-dependent and platform-dependent texts behind the status display. Moments are
 * passed in as plain numbers or built in a zone of constant offset, so no test waits or reads the
 * system clock. The tracker and the pause are checked at the edges of their tolerances, and the
 * texts in Russian by default and in English through inEnglish.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "Models/DurationText.h"
#include "Models/GatewayPause.h"
#include "Models/PlatformTexts.h"
#include "Models/UptimeTracker.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

TEST(UptimeTracker, BridgesOnlyShortInterruptions) {
    UptimeTracker uptime;
    // An interruption without a connection before it has nothing to bridge and must leave no state
    // behind.
    uptime.markInterrupted({1});
    EXPECT_EQ(uptime, UptimeTracker{});

    uptime.markConnected({100});
    uptime.markInterrupted({200});
    // Back after 14.9 seconds: the start stays at 100. The repeated markConnected at 290 does not
    // move it either.
    uptime.markConnected({214.9});
    uptime.markConnected({290});
    EXPECT_EQ(uptime.displayedSince(ConnectionStatus::connected), Date{100});
    EXPECT_FALSE(uptime.displayedSince(ConnectionStatus::reconnecting));

    uptime.markInterrupted({300});
    // A second interruption does not restart the count. Measured from 300, the return at 315 takes
    // 15 seconds, which is already too long, so the uptime starts anew; measured from 310 it would
    // have been bridged.
    uptime.markInterrupted({310});
    uptime.markConnected({315});
    EXPECT_EQ(uptime, UptimeTracker{Date{315}});
}

TEST(DurationText, BothForms) {
    // Negative time and NaN both read as zero, and fractions are cut off, not rounded: 59.9 gives
    // 0:59. The clock form lets hours pass 24, while the worded form changes units and drops the
    // smallest: 183600 seconds are 51:00:00, or 2 days and 3 hours without minutes.
    const std::tuple<Seconds, const char*, const char*> cases[] = {
        {-5, "0:00", "меньше минуты"},  {NAN, "0:00", "меньше минуты"},     {59.9, "0:59", "меньше минуты"},
        {60, "1:00", "1 мин"},          {3599, "59:59", "59 мин"},          {3725, "1:02:05", "1 ч 02 мин"},
        {86400, "24:00:00", "1 д 0 ч"}, {86399, "23:59:59", "23 ч 59 мин"}, {183600, "51:00:00", "2 д 3 ч"},
    };
    for (auto [time, clock, human] : cases) {
        EXPECT_EQ(DurationText::clock(time), clock);
        EXPECT_EQ(DurationText::format(time), human);
    }
}

TEST(GatewayPause, TermsTolerateClocksThatDiffer) {
    GatewayPause pause("Mac", Date{1000}, false);
    // The ends are 29.9 seconds apart and count as equal; the next line is exactly 30 apart and
    // does not. An end or a device that is absent on one side is a difference, not a wildcard.
    EXPECT_TRUE(pause.sameTerms({"Mac", Date{970.1}, false}));
    EXPECT_FALSE(pause.sameTerms({"Mac", Date{1030}, false}));
    EXPECT_FALSE(pause.sameTerms({"Mac", std::nullopt, false}));
    EXPECT_FALSE(pause.sameTerms({std::nullopt, Date{1000}, false}));
    // A manual pause has no end, so the constructor discards the date it is given.
    EXPECT_FALSE(GatewayPause("Mac", Date{1000}, true).until);
}

TEST(GatewayPause, TellsItsEndInLocalTime) {
    TimeZone zone = TimeZone::fixed(3 * 3600);
    // One o'clock on 4 March here is still 3 March in UTC, so comparing days in UTC would wrongly
    // add a date to the end at 18:05.
    Date now = zone.date({2026, 3, 4, 1, 0, 0}).value();
    GatewayPause today("MacBook", zone.date({2026, 3, 4, 18, 5, 0}), false);
    // Under 24 hours away, yet on the next calendar day, so its text includes the date. The empty
    // device name is replaced by a general phrase.
    GatewayPause tomorrow("", zone.date({2026, 3, 5, 0, 5, 0}), false);

    EXPECT_EQ(today.summary(now, zone), "Шлюз отдан устройству «MacBook» до 18:05. Потом Vodevov подключится сам.");
    EXPECT_EQ(tomorrow.summary(now, zone), "Шлюз занят другим устройством. Vodevov подключится сам 5 марта в 00:05.");
    EXPECT_EQ(inEnglish([&] { return today.shortText(now, zone); }), "until 6:05 PM");
    EXPECT_EQ(inEnglish([&] { return tomorrow.shortText(now, zone); }), "until March 5, 12:05 AM");
    EXPECT_EQ(GatewayPause("Mac", std::nullopt, false).shortText(now, zone), "пока подключено «Mac»");
    // until is still set here, but manual takes precedence over it in the text.
    today.manual = true;
    EXPECT_EQ(today.shortText(now, zone), "до ручного включения");
}

// Other devices derive the same id: printf 'nimbrel-gateway-slot\n00000000-0000-0000-0000-0000000000ab' | sha256sum
TEST(GatewaySlotID, HashesTheLowerCaseID) {
    // The usual text of an id has capital letters, so it must be lowered before hashing. The
    // digest covers the prefix, a newline and the id, with no newline at the end.
    EXPECT_EQ(GatewaySlotID::make(uuid(0xAB)), "3d3effc29e697747904a0cbb6b1de29b126a7daf66c7868625e23455b9a0ea16");
}

TEST(PlatformTexts, SpeakOfEachPlatformInItsOwnWords) {
    using T = PlatformTexts;
    EXPECT_EQ(T::macOS.helperNoAnswer("x"), "Помощник не ответил: x");
    EXPECT_EQ(inEnglish([] { return T::iOS.helperNoAnswer("x"); }), "The service did not respond: x");
    EXPECT_EQ(T::windows.missingKeyRecord().action, "ждём ключ из хранилища секретов");
    EXPECT_THAT(T::iOS.serverScriptRerunNote(), testing::HasSubstr("телефон"));
    EXPECT_THAT(T::linux.serverScriptRerunNote(), testing::HasSubstr("компьютер"));

    // The title depends on the platform and on the kind of profile: the same check on Linux names
    // the kernel tunnel for an exit and a process for an internal profile.
    EXPECT_EQ(T::macOS.checkTitle(CheckKind::process, ProfileKind::exit), "Процесс wireguard-go");
    EXPECT_EQ(T::windows.checkTitle(CheckKind::process, ProfileKind::exit), "Служба туннеля WireGuard");
    EXPECT_EQ(T::linux.checkTitle(CheckKind::process, ProfileKind::exit), "Туннель WireGuard в ядре");
    EXPECT_EQ(T::linux.checkTitle(CheckKind::process, ProfileKind::internal), "Процесс openfortivpn");
    EXPECT_EQ(T::linux.checkAction(CheckKind::resolverFiles), "записать настройки DNS заново");
    // The Linux helper looks routes up over netlink, and no tool is there to answer or not.
    EXPECT_EQ(T::macOS.routeLookupFailed(), "route get не ответил");
    EXPECT_EQ(inEnglish([] { return T::linux.routeLookupFailed(); }), "the kernel named no route");
}

} // namespace
} // namespace nimbrel::test
