#pragma once

#include <functional>

#include "Platform/FortiClientBackend.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel {

class OpenFortiVPNBackend : public FortiClientBackend {
public:
    /// The value of --pppd-accept-remote; nothing leaves out the option, which older versions do not know.
    using AcceptRemote = std::function<std::optional<bool>()>;

    /// With `explainsPPP`, errors of pppd and of the kernel's PPP driver come with what to install.
    OpenFortiVPNBackend(std::string executable, std::string caFile, AcceptRemote pppdAcceptRemote, bool explainsPPP);

    std::string displayName() const override { return "openfortivpn"; }
    std::optional<std::string> launchProblem(const InternalProfile& profile, const std::string& password) override;
    /// The program cannot be given an address and a name apart. A pinned certificate needs no name, so such a gateway
    /// is dialled by `gatewayIP`; any other by its name, which the certificate has to bear.
    LaunchRequest makeLaunchRequest(const InternalProfile& profile, const std::string& password,
                                    IPv4Address gatewayIP) override;
    std::unique_ptr<FortiOutputParsing> makeParser() const override;
    std::string explain(const std::string& error) const override;

protected:
    LaunchRequest dial(const std::string& host, const InternalProfile& profile, const std::string& password) const;

private:
    std::string program;
    std::string trustedAuthorities;
    AcceptRemote acceptRemote;
    bool advisesOnPPP;
};

} // namespace nimbrel
