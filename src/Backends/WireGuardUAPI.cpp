/*
 * Builds the requests of WireGuard's text protocol and reads the replies. Each setRequest() gives
 * either a complete request or a translated failure, never a part of one. exchange() writes a
 * request and gathers key=value lines until an errno line ends the reply, while readField() sorts
 * the lines that belong to a peer.
 */
#include "Backends/WireGuardUAPI.h"

#include <fmt/format.h>

#include "Base/Clock.h"
#include "Localization/L10n.h"
#include "Validation/WireGuardKey.h"

namespace nimbrel::WireGuardUAPI {
namespace {

auto refusal(std::string message) {
    return tl::unexpected(WireGuardFailure{std::move(message)});
}

void readField(Peer& peer, std::string_view key, std::string_view value) {
    // Text that is not a number, such as an endpoint, becomes 0 and is ignored as a number.
    // Negative values become 0 too, so the unsigned casts below cannot wrap.
    std::int64_t number = std::max<std::int64_t>(Text::parseInteger(value).value_or(0), 0);
    if (key == "endpoint") peer.endpoint = value;
    // A time of 0 means that no handshake has happened yet, so the field stays unset.
    if (key == "last_handshake_time_sec" && number > 0) peer.lastHandshake = Date{static_cast<Seconds>(number)};
    if (key == "rx_bytes") peer.receivedBytes = static_cast<std::uint64_t>(number);
    if (key == "tx_bytes") peer.sentBytes = static_cast<std::uint64_t>(number);
}

} // namespace

tl::expected<std::string, WireGuardFailure> setRequest(const WireGuardInterfaceConfig& config) {
    auto key = WireGuardKey::hex(config.privateKey);
    if (!key) return refusal(tr("Приватный ключ WireGuard неверный"));
    // A mark of 0 adds no line; a mark of 7 adds "fwmark=7". The empty line that ends the request
    // follows either way.
    std::string mark = config.socketMark ? fmt::format("fwmark={}\n", config.socketMark) : "";
    return fmt::format("set=1\nprivate_key={}\n{}\n", *key, mark);
}

tl::expected<std::string, WireGuardFailure> setRequest(const WireGuardPeerConfig& peer) {
    auto publicKey = WireGuardKey::hex(peer.publicKey);
    if (!publicKey) return refusal(tr("Публичный ключ сервера WireGuard неверный"));
    // Replacing the peers leaves this one as the interface's only peer.
    std::string request = fmt::format("set=1\nreplace_peers=true\npublic_key={}\n", *publicKey);
    if (!peer.presharedKey.empty()) {
        auto presharedKey = WireGuardKey::hex(peer.presharedKey);
        if (!presharedKey) return refusal(tr("Общий ключ WireGuard неверный"));
        request += fmt::format("preshared_key={}\n", *presharedKey);
    }
    return request + fmt::format("endpoint={}:{}\npersistent_keepalive_interval={}\nallowed_ip=0.0.0.0/0\n\n",
                                 peer.endpoint.description(), peer.port, peer.persistentKeepalive);
}

std::optional<Response> exchange(LineChannel& channel, std::string_view request, Seconds timeout) {
    if (!channel.write(request)) return std::nullopt;
    Response response;
    for (Deadline deadline(timeout); !deadline.expired();) {
        auto line = channel.readLine(deadline.remaining());
        std::size_t sign = line ? line->find('=') : std::string::npos;
        // A timeout, a closed channel and a line without an equals sign all end here, and the
        // peers read so far are dropped.
        if (sign == std::string::npos) break;
        std::string_view key = std::string_view(*line).substr(0, sign);
        std::string_view value = std::string_view(*line).substr(sign + 1);
        if (key == "errno") {
            auto code = Text::parseInteger(value);
            if (!code || !std::in_range<int>(*code)) break;
            // A nonzero code still counts as a whole reply, so callers must look at error as well.
            response.error = static_cast<int>(*code);
            return response;
        }
        // Each public_key line opens a new peer, and the lines after it describe that peer. Those
        // before the first one concern the interface and are skipped.
        if (key == "public_key") response.peers.emplace_back();
        if (!response.peers.empty()) readField(response.peers.back(), key, value);
    }
    return std::nullopt;
}

} // namespace nimbrel::WireGuardUAPI
