#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nimbrel {

namespace BuildVersion {

inline constexpr const char* marketing = "2.3.28";
inline constexpr std::int64_t number = 43;

} // namespace BuildVersion

/// What the application and the helper must agree on before they exchange a message.
namespace HelperConstants {

inline constexpr const char* version = BuildVersion::marketing;
/// The application treats a helper with another number as incompatible.
inline constexpr std::int64_t protocolVersion = 3;

/// The sockets' folder, which only the helper may write: a socket at a path that another program can rename could be
/// replaced by one that passes each connection on and reads what goes by.
inline constexpr const char* socketDirectory = "/run/nimbrel-sockets";
inline constexpr const char* socketPath = "/run/nimbrel-sockets/daemon.sock";
/// A self-update is no HelperRequest, so it has a socket of its own.
inline constexpr const char* updateSocketPath = "/run/nimbrel-sockets/update.sock";
// Where clients found them before, /run/nimbrel-daemon.sock and /run/nimbrel-update.sock, the service makes links
// to them before the helper starts: the helper cannot write /run.

inline constexpr const char* machServiceName = "com.nimbrel.helper";
inline constexpr const char* launchDaemonLabel = machServiceName;
inline constexpr const char* launchDaemonPlist = "/Library/LaunchDaemons/com.nimbrel.helper.plist";

inline constexpr const char* helperName = "nimbrel-helper";
/// The programs of the bin directory; a self-update replaces them in this order.
inline constexpr std::array installedBinaries{helperName, "openfortivpn", "wireguard-go", "wg"};
/// Where the helper is installed on macOS.
std::string helperExecutable();

} // namespace HelperConstants
} // namespace nimbrel
