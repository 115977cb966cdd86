/*
 * Holds the watchdog's choices: common toggles, the overrides of one profile and the settings that
 * combine them. A check is resolved from the profile's override first, then the explicit toggle,
 * then the default. For a check that cannot be disabled, both stored choices are passed over and
 * the default counts.
 */
#include "Models/Watchdog.h"

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {

std::string title(RecoveryAction action) {
    switch (action) {
        case RecoveryAction::routesOnly: return tr("Только маршруты");
        case RecoveryAction::soft: return tr("Мягкое");
        case RecoveryAction::hard: return tr("Жёсткое");
    }
    return {};
}

std::string title(CheckOverride choice) {
    switch (choice) {
        case CheckOverride::inherit: return tr("Как в общих");
        case CheckOverride::on: return tr("Включено");
        case CheckOverride::off: return tr("Выключено");
    }
    return {};
}

// Filters on reading as well as in set, because decoding and direct writes to values can store a
// choice for a check that cannot be disabled.
bool CheckToggles::operator[](CheckKind check) const {
    const bool* chosen = valueAt(values, check);
    return chosen && canDisable(check) ? *chosen : defaultEnabled(check);
}

void CheckToggles::set(CheckKind check, bool enabled) {
    if (canDisable(check)) values[check] = enabled;
}

bool CheckToggles::operator==(const CheckToggles& other) const {
    // A toggle explicitly set to its default therefore equals one that was never set.
    return std::ranges::all_of(allCases<CheckKind>(), [&](CheckKind check) { return (*this)[check] == other[check]; });
}

Json CheckToggles::toJson() const {
    Json json = Json::object();
    // Writes the effective value of every check, so after a round trip the defaults of that moment
    // have become explicit choices.
    for (CheckKind check : allCases<CheckKind>()) json.set(rawValue(check), (*this)[check]);
    return json;
}

CheckToggles CheckToggles::fromJson(const JsonReader& reader) {
    CheckToggles toggles;
    for (const auto& [name, enabled] : reader.as<std::map<std::string, bool>>()) {
        // Names that persistedCheckKind does not recognize are skipped, and the rest still load.
        if (auto check = persistedCheckKind(name)) toggles.values[*check] = enabled;
    }
    return toggles;
}

CheckOverrides::CheckOverrides(const std::map<CheckKind, CheckOverride>& choices) {
    for (auto [check, choice] : choices) set(check, choice);
}

CheckOverride CheckOverrides::operator[](CheckKind check) const {
    const CheckOverride* choice = valueAt(stored, check);
    return choice ? *choice : CheckOverride::inherit;
}

void CheckOverrides::set(CheckKind check, CheckOverride choice) {
    // Inheriting is stored as absence. This keeps isEmpty and the defaulted comparison right after
    // an override is set and taken back.
    if (choice == CheckOverride::inherit) {
        stored.erase(check);
    } else {
        stored[check] = choice;
    }
}

Json CheckOverrides::toJson() const {
    // The qualified name is needed: a plain toJson would find the member function, which takes no
    // argument.
    return nimbrel::toJson(stored);
}

CheckOverrides CheckOverrides::fromJson(const JsonReader& reader) {
    CheckOverrides overrides;
    for (const auto& [name, value] : reader.as<std::map<std::string, std::string>>()) {
        auto check = persistedCheckKind(name);
        auto choice = fromRawValue<CheckOverride>(value);
        // An unknown check or choice drops just that entry. Going through set also keeps a stored
        // inherit out of the map.
        if (check && choice) overrides.set(*check, *choice);
    }
    return overrides;
}

WatchdogSettings WatchdogSettings::clamped() const {
    WatchdogSettings copy = *this;
    // A period of 3 becomes 5 and one of 1000 becomes 300.
    copy.periodSeconds = std::clamp(periodSeconds, periodRange.lowest, periodRange.highest);
    copy.pingPeriodSeconds = std::clamp(pingPeriodSeconds, pingPeriodRange.lowest, pingPeriodRange.highest);
    return copy;
}

bool WatchdogSettings::isEnabled(CheckKind check, const CheckOverrides& overrides) const {
    if (!canDisable(check) || overrides[check] == CheckOverride::inherit) return checks[check];
    return overrides[check] == CheckOverride::on;
}

} // namespace nimbrel
