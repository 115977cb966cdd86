#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Linux/SystemBus.h"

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

/// systemd-resolved over the system bus, in the words that its own tool uses; a link that systemd-networkd manages is
/// set through networkd, as the tool does. Failures, a missing bus among them, throw `std::runtime_error` with
/// resolved's words. May be used from any thread.
class Resolvectl {
public:
    /// By the name of the link; the settings of resolved.conf stand under `global`.
    using Settings = std::map<std::string, LinkDNS>;
    static constexpr const char* global = "";

    explicit Resolvectl(std::shared_ptr<SystemBus> systemBus = std::make_shared<SystemBus>())
        : bus(std::move(systemBus)) {}

    /// Does not make the bus start it, as the other calls would. Without a bus it is not running; a bus that is there
    /// but cannot tell counts as running, so that what follows fails with its words rather than going past resolved.
    bool isRunning() const;
    /// `meanwhile` runs while resolved answers.
    Settings read(const std::function<void()>& meanwhile = {}) const;
    /// Fills in the servers only, in one round trip. Does not make the bus start resolved: without it, it throws.
    Settings readServers() const;

    /// Changes what differs.
    void change(std::uint32_t link, const LinkDNS& current, const LinkDNS& wanted) const;
    void revert(std::uint32_t link) const;

    /// The way of one link from what it has to what it is to have.
    struct Change {
        std::uint32_t link = 0;
        LinkDNS current;
        /// None: the link is given back to resolved whole.
        std::optional<LinkDNS> wanted;
    };
    /// Makes the changes as `change` and `revert` would, in the order given as resolved sees it, but sends them all
    /// before it waits for the first answer. Gives what failed by each change's place, nothing where it succeeded.
    std::vector<std::optional<std::string>> changeAll(std::span<const Change> changes) const;

    /// Changes that have been sent, and that resolved takes while the caller goes on.
    class SentChanges {
        friend Resolvectl;
        std::vector<Change> changes;
        /// The place of the change that each request belongs to.
        std::vector<std::size_t> owners;
        std::vector<bool> unsent;
        /// None when they could not be sent.
        std::unique_ptr<SystemBus::Sent> replies;
    };
    /// The first half of `changeAll`: sends them all and waits for nothing.
    SentChanges send(std::vector<Change> changes) const;
    /// The second half of `changeAll`: waits for the answers, and gives what failed by each change's place.
    std::vector<std::optional<std::string>> settle(SentChanges sent) const;

private:
    /// resolved.conf's settings, or what it took from a foreign /etc/resolv.conf, and those of every link, asked
    /// for all at once; only the servers unless `whole`.
    Settings read(bool whole, const std::function<void()>& meanwhile = {}) const;
    /// The name of each link of the machine with the path of its object in resolved.
    static std::vector<std::pair<std::string, std::string>> linksOfMachine();
    void setDefaultRoute(std::uint32_t link, bool on) const;
    void setDomains(std::uint32_t link, const std::vector<std::string>& domains) const;
    void setDomains(std::uint32_t link, const std::vector<std::string>& current,
                    const std::vector<std::string>& wanted) const;
    void setServers(std::uint32_t link, const std::vector<std::string>& servers) const;
    /// The calls that `change` or `revert` makes; nothing when a server cannot be written, which `change` reports.
    std::optional<std::vector<SystemBus::Request>> callsOf(const Change& change) const;
    /// A method of resolved's manager that takes the link's index first, or networkd's when the link is its.
    void callForLink(const char* method, const char* networkdMethod, std::uint32_t link,
                     const SystemBus::Writer& write = {}) const;

    std::shared_ptr<SystemBus> bus;
};

} // namespace nimbrel
