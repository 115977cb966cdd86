#pragma once

#include "IPC/SessionSnapshot.h"

/// When iCloud Private Relay takes the system's name queries, the system no longer finds an internal name that the
/// helper does resolve through the tunnel.
namespace nimbrel::PrivateRelayHint {

/// The control lookup: a name that every public resolver answers.
inline constexpr std::string_view publicName = "apple.com";
inline constexpr std::string_view fallbackURL = "x-apple.systempreferences:com.apple.preferences.AppleIDPrefPane";
inline constexpr std::string_view settingsURL =
    "x-apple.systempreferences:com.apple.preferences.AppleIDPrefPane?email/prefs/accountDetails?path=InternetPrivacy";

/// An internal name of a connected session that the helper has resolved.
std::optional<std::string> candidate(const SessionSnapshot& session);
/// Takes whether the system resolved the candidate and the public name; a lookup may also have no outcome.
bool suspected(std::optional<bool> internalResolved, std::optional<bool> publicResolved);

std::string buttonTitle();
std::string suspicion();
std::string instructions();

} // namespace nimbrel::PrivateRelayHint
