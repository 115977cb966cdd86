#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Net/IPv4Address.h"
#include "Platform/Linux/LinkDNS.h"
#include "Platform/Linux/SystemBus.h"

namespace nimbrel {

/// systemd-resolved's client on the system bus, which reads and changes what resolved holds as its own tool would; a
/// link that systemd-networkd manages is changed through networkd, as the tool does. Failures, a missing bus among
/// them, throw `std::runtime_error` with resolved's words. May be used from any thread.
class ResolvedClient {
public:
    /// By the name of the link; the settings of resolved.conf stand under `global`.
    using Settings = std::map<std::string, LinkDNS>;
    static constexpr const char* global = "";

    explicit ResolvedClient(std::shared_ptr<SystemBus> systemBus = std::make_shared<SystemBus>())
        : bus(std::move(systemBus)) {}

    /// Does not make the bus start it, as the other calls would. Without a bus it is not running; a bus that is there
    /// but cannot tell counts as running, so that what follows fails with its words rather than going past resolved.
    bool isRunning() const;
    /// `meanwhile` runs while resolved answers.
    Settings read(const std::function<void()>& meanwhile = {}) const;
    /// Fills in the servers only, in one round trip. Does not make the bus start resolved: without it, it throws.
    Settings readServers() const;

    /// Whether resolved asks `address` for the names that no link takes: a server of resolved.conf's, or one that it
    /// took from a foreign /etc/resolv.conf and keeps until it reads another. Does not make the bus start it.
    bool asksOutsideLinks(IPv4Address address) const;
    /// One lookup through resolved's servers, past its cache, whose answer does not matter: resolved reads a foreign
    /// /etc/resolv.conf that has changed only as it picks a server for a query.
    void lookUpOnce() const;

    /// The way of one link from what it has to what it is to have.
    struct Change {
        std::uint32_t link = 0;
        LinkDNS current;
        /// None: the link is given back to resolved whole.
        std::optional<LinkDNS> wanted;
    };
    /// What failed of each change, by its place; nothing where it succeeded.
    using Failures = std::vector<std::optional<std::string>>;
    /// Makes the changes in the order given as resolved sees it, and sends them all before the first answer comes:
    /// resolved takes them while the caller goes on. Only what changes is changed: the default route first and the
    /// servers last, so that they never get a query that is not theirs.
    Pending<Failures> send(std::vector<Change> changes) const;
    /// `send`, settled at once.
    Failures changeAll(std::span<const Change> changes) const;

private:
    enum class Reading { serversOnly, whole };
    /// resolved.conf's settings, or what it took from a foreign /etc/resolv.conf, and those of every link, asked
    /// for all at once.
    Settings read(Reading reading, const std::function<void()>& meanwhile = {}) const;
    /// The name of each link of the machine with the path of its object in resolved.
    static std::vector<std::pair<std::string, std::string>> linksOfMachine();
    /// A link whose change failed among those sent together takes its way again one call after the other.
    void changeOneByOne(const Change& change) const;
    void setDefaultRoute(std::uint32_t link, bool on) const;
    void setDomains(std::uint32_t link, const std::vector<std::string>& domains) const;
    void setDomains(std::uint32_t link, const std::vector<std::string>& current,
                    const std::vector<std::string>& wanted) const;
    void setServers(std::uint32_t link, const std::vector<std::string>& servers) const;
    void revert(std::uint32_t link) const;
    /// The calls that a change makes; nothing when a server cannot be written, which `changeOneByOne` reports.
    static std::optional<std::vector<SystemBus::Request>> callsOf(const Change& change);
    /// Waits for the answers to changes sent together, and takes the way again for each that failed.
    Failures settle(const std::vector<Change>& changes, const std::vector<std::size_t>& owners,
                    const std::vector<bool>& unsent, std::optional<Pending<SystemBus::Failures>> answers) const;
    /// A method of resolved's manager that takes the link's index first, or networkd's when the link is its.
    void callForLink(const char* method, const char* networkdMethod, std::uint32_t link,
                     const SystemBus::Writer& write = {}) const;

    std::shared_ptr<SystemBus> bus;
};

} // namespace nimbrel
