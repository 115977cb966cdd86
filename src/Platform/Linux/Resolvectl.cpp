#include "Platform/Linux/Resolvectl.h"

#include <future>
#include <stdexcept>

#include "Base/Collections.h"
#include "Base/Text.h"

namespace nimbrel {
namespace {

constexpr const char* executable = "/usr/bin/resolvectl";
constexpr Seconds timeLimit = 5;

/// Reads "Global: a b" and "Link 2 (eth0): a b"; a long list goes on in indented lines.
std::map<std::string, std::vector<std::string>> parseListing(std::string_view output) {
    std::map<std::string, std::vector<std::string>> lists;
    std::string link = Resolvectl::global;
    for (std::string& line : Text::splitNonEmpty(output, '\n')) {
        if (std::size_t colon = line.find(':'); !line.starts_with(' ') && colon != std::string::npos) {
            std::size_t open = line.find('(');
            link = open < colon ? line.substr(open + 1, colon - open - 2) : Resolvectl::global;
            line.erase(0, colon + 1);
        }
        append(lists[link], Text::splitNonEmpty(line, ' '));
    }
    return lists;
}

} // namespace

bool LinkDNS::routes(const std::string& domain) const {
    return contains(domains, "~" + domain) || contains(domains, domain);
}

bool Resolvectl::isRunning() const {
    return sockets->connect("/run/systemd/resolve/io.systemd.Resolve") != nullptr;
}

Resolvectl::Settings Resolvectl::readServers() const {
    Settings settings;
    for (auto& [link, servers] : list("dns")) settings[link].servers = std::move(servers);
    // The tool repeats the loopback servers of links among the global ones.
    std::erase_if(settings[global].servers, [](const std::string& server) { return server.starts_with("127."); });
    return settings;
}

Resolvectl::Settings Resolvectl::read() const {
    // Side by side, for nearly all of a listing's time goes into starting the tool.
    auto domainListing = std::async(std::launch::async, [this] { return list("domain"); });
    auto routeListing = std::async(std::launch::async, [this] { return list("default-route"); });
    Settings settings = readServers();
    for (auto& [link, domains] : domainListing.get()) settings[link].domains = std::move(domains);
    for (auto& [link, answer] : routeListing.get()) settings[link].defaultRoute = contains(answer, "yes");
    return settings;
}

void Resolvectl::change(std::uint32_t link, const LinkDNS& current, const LinkDNS& wanted) const {
    // Unless it is set outright, resolved derives the default route from the domains. It comes first and the servers
    // last, so that they never get a query that is not theirs.
    auto routing = [&] {
        if (wanted.defaultRoute != current.defaultRoute || wanted.domains != current.domains) {
            set("default-route", link, {wanted.defaultRoute ? "yes" : "no"});
        }
    };
    bool domainsChange = wanted.domains != current.domains;
    if (current.servers.empty() && domainsChange) {
        // A link without servers gets no query at all, so the two need not wait for each other.
        auto routed = std::async(std::launch::async, routing);
        setDomains(link, current.domains, wanted.domains);
        routed.get();
    } else {
        routing();
        if (domainsChange) setDomains(link, current.domains, wanted.domains);
    }
    if (wanted.servers != current.servers) set("dns", link, wanted.servers);
}

void Resolvectl::setDomains(std::uint32_t link, const std::vector<std::string>& current,
                            const std::vector<std::string>& wanted) const {
    // resolved counts the old and the new list together against its limit, and empties the link when it refuses.
    try {
        set("domain", link, wanted);
    } catch (const std::runtime_error&) {
        try {
            set("domain", link, wanted);
        } catch (const std::runtime_error&) {
            set("domain", link, current);
            throw;
        }
    }
}

void Resolvectl::revert(std::uint32_t link) const {
    run({"revert", std::to_string(link)});
}

std::map<std::string, std::vector<std::string>> Resolvectl::list(const std::string& property) const {
    // The listing fails when a link vanishes in the middle of it.
    CommandResult first = commands->run(executable, {property}, timeLimit);
    return parseListing(first.succeeded() ? first.output : run({property}));
}

void Resolvectl::set(const std::string& property, std::uint32_t link, std::vector<std::string> values) const {
    if (values.empty()) values.emplace_back();
    values.insert(values.begin(), {"--", property, std::to_string(link)});
    run(values);
}

std::string Resolvectl::run(const std::vector<std::string>& arguments) const {
    CommandResult result = commands->run(executable, arguments, timeLimit);
    if (!result.succeeded()) throw std::runtime_error("resolvectl: " + Text::trimWhitespace(result.errorOutput));
    return result.output;
}

} // namespace nimbrel
