#pragma once

#include <map>
#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/LineChannel.h"

namespace nimbrel {

/// What systemd-resolved holds for one link, in its own notation: "~name" only routes a domain, "~." routes them all.
struct LinkDNS {
    std::vector<std::string> servers;
    std::vector<std::string> domains;
    /// Whether the link gets the queries that no link's domain matches.
    bool defaultRoute = false;

    /// Whether the domain's queries come here; a search domain brings them too.
    bool routes(const std::string& domain) const;

    bool operator==(const LinkDNS&) const = default;
};

/// systemd-resolved through its own tool, which also knows the way round for links that systemd-networkd manages.
/// Failures throw `std::runtime_error` with the tool's words. May be used from any thread.
class Resolvectl {
public:
    /// By the name of the link; the settings of resolved.conf stand under `global`.
    using Settings = std::map<std::string, LinkDNS>;
    static constexpr const char* global = "";

    Resolvectl(std::shared_ptr<CommandRunning> runner, std::shared_ptr<SocketConnecting> connector)
        : commands(std::move(runner)), sockets(std::move(connector)) {}

    /// Does not make the bus start it, as the other calls would.
    bool isRunning() const;
    Settings read() const;
    /// Fills in the servers only, at a third of the cost.
    Settings readServers() const;

    /// Changes what differs.
    void change(std::uint32_t link, const LinkDNS& current, const LinkDNS& wanted) const;
    void revert(std::uint32_t link) const;

private:
    std::map<std::string, std::vector<std::string>> list(const std::string& property) const;
    void set(const std::string& property, std::uint32_t link, std::vector<std::string> values) const;
    void setDomains(std::uint32_t link, const std::vector<std::string>& current,
                    const std::vector<std::string>& wanted) const;
    std::string run(const std::vector<std::string>& arguments) const;

    std::shared_ptr<CommandRunning> commands;
    std::shared_ptr<SocketConnecting> sockets;
};

} // namespace nimbrel
