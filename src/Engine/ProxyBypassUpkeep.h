#pragma once

#include <vector>

#include "Base/Date.h"
#include "Engine/EngineContext.h"
#include "Engine/Refresh.h"

namespace nimbrel {

/// Keeps the domains of the sessions that are on in the system's proxy exceptions.
class ProxyBypassUpkeep {
public:
    explicit ProxyBypassUpkeep(EngineContext& context) : engine(context) {}

    /// When due, it looks at the system only every ten minutes while the domains stay the same.
    void updateProxyBypass(Refresh refresh);
    /// The next unforced update does not wait.
    void expire() { lastProxyCheck.reset(); }
    /// Gives every service its own list back.
    void putBack();

    const std::optional<std::string>& warning() const { return proxyWarning; }

private:
    std::vector<std::string> wantedEntries() const;

    EngineContext& engine;
    std::vector<std::string> proxyEntries;
    std::optional<Date> lastProxyCheck;
    std::optional<std::string> proxyWarning;
};

} // namespace nimbrel
