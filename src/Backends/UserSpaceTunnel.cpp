/*
 * Configures and queries a running wireguard-go by text requests, opening a connection to its
 * control socket for each one. Both kinds of settings pass through set, which reduces every
 * outcome to a failure or nothing, where nothing means success. Giving the interface its address
 * is the subclass's part, through bringUp, for which run executes system commands.
 */
#include "Backends/UserSpaceTunnel.h"

#include "Backends/WireGuardUAPI.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

constexpr Seconds replyLimit = 3;
constexpr Seconds commandLimit = 10;

} // namespace

std::shared_ptr<ManagedProcess> WireGuardServices::launch(const std::string& interface,
                                                          std::map<std::string, std::string> variables,
                                                          LineHandler onLine, ExitHandler onDown) const {
    // insert leaves existing keys alone, so these are defaults: a LOG_LEVEL already given by the
    // caller stays.
    variables.insert({{"WG_PROCESS_FOREGROUND", "1"}, {"LOG_LEVEL", "error"}});
    return processes->launch({paths.wireGuardGo(), {interface}, std::move(variables)}, std::move(onLine),
                             std::move(onDown));
}

// Nothing means that the name is not known, the process has ended, or its socket does not accept a
// connection yet.
std::optional<std::string> UserSpaceTunnel::interfaceName() {
    auto name = announcedName();
    if (!name || !process->isRunning()) return std::nullopt;
    // A killed program leaves its socket file behind, so only a connection shows that this one is ready.
    return services.sockets->connect(services.paths.wireGuardSocket(*name)) ? name : std::nullopt;
}

std::optional<WireGuardFailure> UserSpaceTunnel::configure(const WireGuardPeerConfig& peer,
                                                           const std::string& interface) {
    return set(WireGuardUAPI::setRequest(peer), interface);
}

std::optional<WireGuardFailure> UserSpaceTunnel::configureInterface(const WireGuardInterfaceConfig& config,
                                                                    const std::string& interface) {
    // The keys go first, and a failure returns here, so an interface whose settings were refused
    // is not brought up.
    if (auto failure = set(WireGuardUAPI::setRequest(config), interface)) return failure;
    return bringUp(interface, config.address, config.mtu);
}

std::optional<WireGuardUAPI::Response> UserSpaceTunnel::status(const std::string& interface) {
    auto response = ask(WireGuardUAPI::getRequest, interface);
    // A reply with a nonzero errno is treated like no reply, so callers see only a status that the
    // program vouches for.
    return response && response->error == 0 ? response : std::nullopt;
}

// Nothing means success. A failure quotes the whole command with its output, so the message shows
// which step went wrong.
std::optional<WireGuardFailure> UserSpaceTunnel::run(const std::string& executable,
                                                     const std::vector<std::string>& arguments) const {
    CommandResult result = services.commands->run(executable, arguments, commandLimit);
    if (result.succeeded()) return std::nullopt;
    return WireGuardFailure{executable + " " + Text::join(arguments, " ") + ": " + result.combined()};
}

// Nothing stands both for a socket that cannot be reached and for an exchange that failed; set
// reports the two alike.
std::optional<WireGuardUAPI::Response> UserSpaceTunnel::ask(std::string_view request,
                                                            const std::string& interface) const {
    auto channel = services.sockets->connect(services.paths.wireGuardSocket(interface));
    if (!channel) return std::nullopt;
    return WireGuardUAPI::exchange(*channel, request, replyLimit);
}

std::optional<WireGuardFailure> UserSpaceTunnel::set(const tl::expected<std::string, WireGuardFailure>& request,
                                                     const std::string& interface) const {
    // The request may already be a failure, when the settings could not be written as one. It is
    // passed on unchanged and the socket is not touched.
    if (!request) return request.error();
    auto response = ask(*request, interface);
    if (!response) return WireGuardFailure{tr("wireguard-go не отвечает на управляющем сокете")};
    if (response->error == 0) return std::nullopt;
    return WireGuardFailure{tr("wireguard-go не принял настройки: errno=%@", response->error)};
}

} // namespace nimbrel
