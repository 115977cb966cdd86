/*
 * Checks what the menu derives from an engine snapshot and the configuration: connection rows, the
 * headline, general warnings and the Private Relay hint. The snapshots are built by hand and the
 * current time is passed in, so no engine or clock takes part. Row tests flatten a row to one
 * string, which lets a table state tone, status, metrics and note together.
 */
#include <gmock/gmock.h>

#include "Presentation/MenuPresentation.h"
#include "Presentation/PrivateRelayHint.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using enum ConnectionStatus;
using namespace MenuPresentation;
using testing::ElementsAre;

// Fixed so that clock times can be written out: 100000 seconds is 03:46:40 UTC on the second day,
// so a pause ending 60 seconds later reads 03:47.
constexpr Date now{100000};

/// "tone | status | metrics | note".
std::string shown(const ConnectionRow& each) {
    return Text::join(
        {std::string(rawValue(each.tone())), each.statusText, each.metrics.value_or("-"), each.note.value_or("-")},
        " | ");
}

TEST(MenuRows, ShowWhatMattersInEachStatus) {
    // Detail appears for an enabled session but not for a disabled or connected one, and a login
    // or certificate failure replaces it with a fixed note. A countdown rounds up, so 2.1 seconds
    // show as 3, and a next attempt already past shows none.
    const std::pair<SessionSnapshot, std::string> cases[] = {
        {{.detail = "why"}, "idle | Отключено | - | -"},
        {{.enabled = true, .detail = "why"}, "idle | Отключено | - | why"},
        {{.status = connecting, .nextAttempt = now - 1}, "progress | Подключение | - | -"},
        {{.status = reconnecting, .attempts = 2, .nextAttempt = now + 2.1, .detail = "why"},
         "progress | Переподключение | попытка 2 · через 3 с | why"},
        {{.status = connected, .connectedSince = now - 300, .ping = Ping::Reply{12.4}, .detail = "old"},
         "good | Подключено | 5 мин · 12 мс | -"},
        {{.status = connected, .silenceNote = "quiet"}, "progress | Шлюз молчит | - | quiet"},
        {{.status = authFailed}, "failure | Ошибка входа | - | " + authFailedNote()},
        {{.status = foreignVPNConflict, .detail = "why"}, "failure | Конфликт с чужим VPN | - | why"},
        {{.status = certificateUntrusted, .detail = "why"},
         "failure | Сертификат не принят | - | " + certificateNote()},
        {{.status = paused, .detail = "why", .pause = GatewayPause("Mac", now + 60, false)},
         "idle | Пауза | до 03:47 | why"},
    };
    for (const auto& [session, expected] : cases) {
        // The zone is passed explicitly because the pause end would otherwise depend on the
        // machine's settings.
        EXPECT_EQ(shown(row(uuid(1), ProfileKind::internal, "", std::nullopt, &session, true, now, TimeZone::utc())),
                  expected);
    }
}

TEST(MenuRows, FollowTheConfigurationAndCountOnlyWorkingConnections) {
    NimbrelConfiguration configuration{.profiles = {sampleProfile(1), sampleProfile(2)}, .exits = {sampleExit()}};
    configuration.watchdog.showPing = false;
    EXPECT_EQ(headline({}), "Подключений нет");
    EXPECT_EQ(headline(rows(configuration, std::nullopt, now)), "Всё выключено");

    // The exit's session comes first here, yet the rows follow the configuration: profiles 1 and
    // 2, then the exit. Profile 2 has no session and is shown as disconnected.
    EngineSnapshot snapshot{
        .sessions = {
            {.id = uuid(9),
             .enabled = true,
             .status = connected,
             .connectedSince = now - 3900,
             .externalIPv4 = ip("203.0.113.9")},
            {.id = uuid(1), .enabled = true, .status = connected, .ping = Ping::NoReply{}, .silenceNote = "quiet"}}};
    inEnglish([&] {
        auto all = rows(configuration, snapshot, now);
        ASSERT_EQ(all.size(), 3U);
        EXPECT_EQ(shown(all[0]), "progress | Gateway is silent | - | quiet");
        EXPECT_EQ(shown(all[1]), "idle | Disconnected | - | -");
        EXPECT_EQ(shown(all[2]), "good | Connected | 1 h 05 min · 203.0.113.9 | -");
        EXPECT_EQ(all[2].title, "Exit 9");
        EXPECT_EQ(all[2].flag, "🇳🇱");
        // The total counts the two enabled connections, so profile 2 is left out. The silent
        // gateway belongs to the total but not to the connected ones, although its status is
        // connected.
        EXPECT_EQ(headline(all), "Connected: 1 of 2");
    });
}

TEST(MenuWarnings, MissTheNetworkOnlyWhileSomethingIsOn) {
    // The inner braces make one default session, which is switched off, so the missing network is
    // not yet worth a warning.
    EngineSnapshot snapshot{.sessions = {{}}, .proxyWarning = "proxy"};
    EXPECT_THAT(warnings(snapshot), ElementsAre("proxy"));
    snapshot.sessions[0].enabled = true;
    EXPECT_THAT(warnings(snapshot), ElementsAre("proxy", testing::StartsWith("Нет физической сети")));
    snapshot.physical.emplace();
    EXPECT_THAT(warnings(snapshot), ElementsAre("proxy"));
}

TEST(PrivateRelayHint, SuspectsOnlyWhenAWorkingInternalNameAloneFails) {
    using namespace PrivateRelayHint;
    // "stale" has an address but also an error, and "empty" has no address, so the search must
    // pass both to reach "good". Once the session is reconnecting, even "good" no longer
    // qualifies.
    SessionSnapshot session{.status = connected,
                            .domains = {{"stale", {ip("10.0.0.1")}, "timeout"}, {"empty"}, {"good", {ip("10.0.0.2")}}}};
    EXPECT_EQ(candidate(session), "good");
    session.status = reconnecting;
    EXPECT_FALSE(candidate(session));

    // An unknown first argument is as good as false, but the second must be known to be true. An
    // unknown second argument raises no suspicion.
    EXPECT_TRUE(suspected(false, true) && suspected(std::nullopt, true));
    EXPECT_FALSE(suspected(true, true) || suspected(false, false) || suspected(false, std::nullopt));
}

} // namespace
} // namespace nimbrel::test
