/*
 * Builds the helper's environment for the lab, with protections that a scenario can turn off one
 * by one through environment variables. The hold and the standby fence are chosen first and passed
 * into the Linux environment; the other controls then wrap or replace parts of the finished one.
 * With no variable set, the parts stay as they were built.
 */
#include <cstdlib>

#include "Helper/HelperEnvironment.h"
#include "Helper/HelperLog.h"
#include "Localization/L10n.h"
#include "controls/EventsWithoutRouteLosses.h"
#include "controls/ForwardingRoutes.h"
#include "controls/HoldOnTheDiscardPort.h"
#include "controls/OnePool.h"
#include "controls/RelayAsBefore.h"
#include "controls/RelayReadingWithoutBound.h"
#include "controls/ScopingAfterAPause.h"
#include "controls/SettingsFencingNamesLate.h"
#include "controls/SplitDNSWithoutNameHold.h"
#include "controls/WithoutStandbyTables.h"

namespace nimbrel {
namespace {

/// A scenario switches a control on in the helper's environment, for the run that must see the leak.
bool isOn(const char* control) {
    // Only the exact value "1" counts; an unset variable, an empty one or "true" leaves the
    // control off.
    const char* value = std::getenv(control);
    return value && std::string_view(value) == "1";
}

} // namespace

EngineEnvironment makeHelperEnvironment(Executor& background, const EnginePaths& paths,
                                        ProtectionAcrossRestart protection,
                                        const std::shared_ptr<PrivilegedLauncherClient>& launcher) {
    // Once, at the start: whoever reads the journal of a machine that runs this build must not take it for the product.
    HelperLog::write(
        untranslated("собран с переключателями лаборатории: переменные NIMBREL_TEST_* его окружения "
                     "выключают защиту, это не поставляемая сборка"));
    // Chosen before the environment is made, because it takes them as arguments.
    std::shared_ptr<const HoldServing> hold = std::make_shared<RefusingHold>();
    if (isOn("NIMBREL_TEST_HOLD_ON_THE_DISCARD_PORT")) hold = std::make_shared<lab::HoldOnTheDiscardPort>();
    std::shared_ptr<StandbyFencing> standby = std::make_shared<StandbyTables>();
    if (isOn("NIMBREL_TEST_WITHOUT_STANDBY_FENCE")) standby = std::make_shared<lab::WithoutStandbyTables>();
    EngineEnvironment machine = makeLinuxEnvironment(background, paths, protection, launcher, hold, standby);
    if (isOn("NIMBREL_TEST_WITHOUT_HELD_PROTECTION")) {
        machine.routes = std::make_shared<lab::RoutesWithoutHeldProtection>(machine.routes);
    }
    // With the previous control on too, this wraps its wrapper. Each changes a different answer,
    // so both take effect.
    if (isOn("NIMBREL_TEST_WITHOUT_STANDBY_ROUTES")) {
        machine.routes = std::make_shared<lab::RoutesWithoutStandby>(machine.routes);
    }
    if (isOn("NIMBREL_TEST_WITHOUT_NAME_HOLD")) {
        machine.splitDNS = std::make_shared<lab::SplitDNSWithoutNameHold>(machine.splitDNS);
    }
    if (isOn("NIMBREL_TEST_EXIT_NAMES_AFTER_THE_TUNNEL")) {
        machine.settings = std::make_shared<lab::SettingsFencingNamesLate>(machine.settings);
    }
    // These two exclude each other, and this one wins if both are set. Either can still lie over
    // the settings control above.
    if (isOn("NIMBREL_TEST_STAND_IN_DECIDED_BEFORE_THE_SCOPING")) {
        machine.settings = std::make_shared<lab::SettingsDecidingBeforeThePause>(machine.settings);
    } else if (isOn("NIMBREL_TEST_SCOPING_AFTER_A_PAUSE")) {
        machine.settings = std::make_shared<lab::SettingsScopingAfterAPause>(machine.settings);
    }
    if (isOn("NIMBREL_TEST_REPAIRS_AT_THE_TICK_ONLY")) {
        machine.power = std::make_shared<lab::EventsWithoutRouteLosses>(machine.power);
    }
    // Both relay controls replace the relay instead of wrapping it, so with both set the second
    // one stands.
    if (isOn("NIMBREL_TEST_RELAY_REFUSES_WHEN_FULL")) machine.dns = lab::relayAsBefore();
    if (isOn("NIMBREL_TEST_RELAY_UNBOUNDED_STREAMS")) machine.dns = lab::relayReadingWithoutBound();
    return machine;
}

HelperPools makeHelperPools() {
    return isOn("NIMBREL_TEST_ONE_POOL") ? lab::onePoolForAll() : HelperPools::shared();
}

} // namespace nimbrel
