#pragma once

#include <cstdint>
#include <map>

#include "Models/CheckKind.h"

namespace nimbrel {

/// How hard a session is repaired when the failed check has no repair of its own.
BOOST_DEFINE_ENUM_CLASS(RecoveryAction, routesOnly, soft, hard)
BOOST_DEFINE_ENUM_CLASS(CheckOverride, inherit, on, off)

std::string title(RecoveryAction action);
std::string title(CheckOverride choice);

/// Which checks are on for all profiles.
struct CheckToggles {
    /// Only what was set explicitly.
    std::map<CheckKind, bool> values;

    /// The effective value.
    bool operator[](CheckKind check) const;
    /// Ignored for a check that cannot be disabled.
    void set(CheckKind check, bool enabled);

    /// Compares the effective values.
    bool operator==(const CheckToggles& other) const;

    Json toJson() const;
    static CheckToggles fromJson(const JsonReader& reader);
};

/// Where one profile departs from the toggles.
class CheckOverrides {
public:
    CheckOverrides() = default;
    explicit CheckOverrides(const std::map<CheckKind, CheckOverride>& choices);

    /// Never holds `inherit`.
    const std::map<CheckKind, CheckOverride>& values() const { return stored; }
    bool isEmpty() const { return stored.empty(); }

    CheckOverride operator[](CheckKind check) const;
    void set(CheckKind check, CheckOverride choice);

    bool operator==(const CheckOverrides&) const = default;

    Json toJson() const;
    static CheckOverrides fromJson(const JsonReader& reader);

private:
    std::map<CheckKind, CheckOverride> stored;
};

struct WatchdogSettings {
    struct Range {
        std::int64_t lowest;
        std::int64_t highest;
    };

    static constexpr int defaultPeriod = 15;
    static constexpr int defaultPingPeriod = 5;
    static constexpr Range periodRange{5, 300};
    static constexpr Range pingPeriodRange{1, 60};
    /// What the settings screen offers.
    static constexpr std::array periodChoices{5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 300};
    static constexpr std::array pingPeriodChoices{1, 2, 3, 5, 10, 15, 30, 60};
    static constexpr bool missingKeysTakeDefaults = true;

    std::int64_t periodSeconds = defaultPeriod;
    std::int64_t pingPeriodSeconds = defaultPingPeriod;
    RecoveryAction recoveryAction = RecoveryAction::soft;
    CheckToggles checks;
    bool showPing = true;

    /// With both periods inside their ranges. Decoding does not clamp.
    WatchdogSettings clamped() const;
    /// Does not ask whether the check applies to the profile's kind.
    bool isEnabled(CheckKind check, const CheckOverrides& overrides) const;

    bool operator==(const WatchdogSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(WatchdogSettings, (), (periodSeconds, pingPeriodSeconds, recoveryAction, checks, showPing))

} // namespace nimbrel
