#pragma once

#include <set>

#include "Platform/Linux/KernelNetwork.h"
#include "Platform/Linux/PlaceholderLink.h"
#include "Platform/Linux/ResolvConf.h"
#include "Platform/Linux/ResolvedLinks.h"
#include "Platform/NetworkSettingsManaging.h"

namespace nimbrel {

/// Sends the machine's DNS to the exit: through systemd-resolved where programs use it, else through
/// /etc/resolv.conf. Scoping again repairs what others have overwritten, and is silent when there is nothing to repair.
///
/// With resolved, the tunnel link takes every name and the physical links take none. A tunnel's settings vanish with
/// it; the queries then go to the local relay, which still serves the direct list, or without one they fail.
class LinuxExitDNS final : public ExitDNSScoping {
public:
    /// Carries the relay's server for resolved while the tunnel's link is missing, and ends with the helper.
    static constexpr const char* relayLinkName = "nimbrel-dns";

    /// What becomes of the scoping that the run before left in resolved, until the exit scopes again.
    enum class EarlierScoping { undone, held };

    LinuxExitDNS(std::shared_ptr<ResolvConf> file, std::shared_ptr<ResolvedLinks> links,
                 EarlierScoping earlier = EarlierScoping::undone);

    std::optional<std::string> warningText() override { return warning; }
    std::vector<std::string> scope(const std::vector<IPv4Address>& dns, const std::string& interface) override;
    /// resolved takes the changes while the caller goes on.
    Pending<std::vector<std::string>> startScope(const std::vector<IPv4Address>& dns,
                                                 const std::string& interface) override;
    std::vector<std::string> protectWithoutInterface(const std::vector<IPv4Address>& dns) override;
    std::vector<std::string> unscope() override;
    bool mayStandInForResolver() override;
    bool standsInForResolver() override;
    /// A file that is held for the sessions' domains alone is theirs to put back.
    bool scopingActive() override { return changedResolved || (resolvConf->isReplaced() && !resolvConf->isHeld()); }

private:
    /// What an enforcement that has begun has still to say.
    struct Enforcing {
        std::optional<std::string> previousWarning;
        std::vector<IPv4Address> servers;
        std::optional<std::string> tunnel;
        /// resolved.conf's own.
        std::vector<std::string> globalServers;
        std::vector<std::string> lines;
        std::optional<std::string> failure;
    };

    /// The way is chosen once for a scoping, so that there is one thing to undo. A scoping that began while resolved
    /// was away stands in for it with the file, which named only resolved's stub before.
    bool takesResolvedWay() {
        if (!scopingActive()) return resolvConf->namesOnlyTheStub();
        return changedResolved || resolvConf->othersNameOnlyTheStub();
    }
    Pending<std::vector<std::string>> enforce(const std::vector<IPv4Address>& servers,
                                              const std::optional<std::string>& tunnel);
    /// Gives the lines and the warning of an enforcement, once resolved has answered its claim.
    std::vector<std::string> settle(Enforcing enforcing, Pending<ResolvedLinks::Outcome> claim);
    Pending<ResolvedLinks::Outcome> startInResolved(Enforcing& enforcing);
    std::vector<std::string> settleInResolved(const Enforcing& enforcing, const ResolvedLinks::Outcome& outcome);
    std::vector<std::string> enforceInResolvConf(const std::vector<IPv4Address>& servers);
    /// The physical links stay closed to names for a helper that goes on serving: the session that comes back opens
    /// nothing before it has its tunnel, and the first claim of another, the names held over, would open them.
    void holdEarlierScoping();
    void findPhysicalLinks(const std::vector<KernelNetwork::Link>& links, const ResolvedClient::Settings& settings);
    /// Leaves the file of its own way to the sessions' domains in resolved, if there are any. Throws.
    bool handFileToSessions();
    /// Whether anything had to be changed. Throws when a link did not take its settings.
    bool claim(ResolvedLinks::Claims claims);

    std::shared_ptr<ResolvConf> resolvConf;
    std::shared_ptr<ResolvedLinks> resolved;
    bool changedResolved;
    /// Those that had DNS at some time during this scoping.
    std::set<std::string> physicalLinks;
    std::optional<PlaceholderLink> relayLink;
    std::optional<std::string> warning;
};

} // namespace nimbrel
