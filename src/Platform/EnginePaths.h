#pragma once

#include <string>

#include "Base/UUID.h"
#include "Net/DomainName.h"

namespace nimbrel {

/// Every directory and file that the helper touches. Directories are absolute and have no trailing slash.
struct EnginePaths {
    std::string supportDirectory;
    std::string binDirectory;
    /// For files that do not outlive a boot.
    std::string runDirectory;
    std::string logDirectory;
    std::string resolverDirectory;
    std::string wireGuardSocketDirectory;

    static const EnginePaths& macOS();
    /// Not `linux`: that is a macro in the GNU dialects, which an application may be built in.
    static const EnginePaths& onLinux();
    /// Follows ProgramData and ProgramFiles as they are at the first call.
    static const EnginePaths& windows();
    static const EnginePaths& platformDefault();

    std::string openFortiVPN() const { return binDirectory + "/openfortivpn"; }
    std::string wireGuardGo() const { return binDirectory + "/wireguard-go"; }
    std::string stateFile() const { return supportDirectory + "/state.json"; }
    std::string secretsFile() const { return supportDirectory + "/secrets"; }
    std::string ledgerFile() const { return supportDirectory + "/ledger.json"; }
    std::string splitDNSLedgerFile() const { return supportDirectory + "/dns-state.json"; }
    std::string clientRequirementFile() const { return supportDirectory + "/client-requirement"; }
    std::string installedBuildFile() const { return supportDirectory + "/installed-build"; }
    std::string languageFile() const { return supportDirectory + "/language"; }
    std::string updateStagingDirectory() const { return supportDirectory + "/update"; }
    /// While this marker exists, the exit's DNS relay stays off.
    std::string noDNSProxyFile() const { return supportDirectory + "/no-dns-proxy"; }
    /// Where wireguard-go writes the name of its interface.
    std::string wireGuardNameFile(const UUID& session) const;
    std::string wireGuardSocket(const std::string& interface) const;
    std::string resolverPath(const DomainName& domain) const;

    bool operator==(const EnginePaths&) const = default;
};

} // namespace nimbrel
