#include "Platform/Linux/HoldServer.h"

#include <net/if.h>

#include <system_error>

#include "Forwarder/RelayTestControl.h"
#include "Platform/Linux/Netlink.h"

namespace nimbrel {
namespace {

/// Among the IETF's protocol assignments, which never leave a host, and assigned to nothing there.
constexpr IPv4Address holdAddress(192, 0, 0, 53);

/// The lab's control gives the discard port of loopback, where anyone may bind who may bind so low a port.
bool onTheDiscardPort() {
    static const bool asBefore = relayTestControlIsOn("NIMBREL_TEST_HOLD_ON_THE_DISCARD_PORT");
    return asBefore;
}

} // namespace

std::string holdServer() {
    return onTheDiscardPort() ? "127.0.0.1:9" : holdAddress.description();
}

void routeHoldServer(const std::string& link) {
    if (onTheDiscardPort()) return;
    unsigned index = ::if_nametoindex(link.c_str());
    if (index == 0) throw std::system_error(errno, std::generic_category(), link);
    rtmsg header{.rtm_family = AF_INET,
                 .rtm_dst_len = 32,
                 .rtm_table = RT_TABLE_MAIN,
                 .rtm_protocol = RTPROT_STATIC,
                 .rtm_scope = RT_SCOPE_LINK,
                 .rtm_type = RTN_UNICAST};
    // Replaced when it is there, so that a link kept across a restart of the helper is routed once.
    NetlinkMessage route(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, header);
    route.put(RTA_DST, holdAddress);
    route.put(RTA_OIF, index);
    int error = Netlink().change(std::span(&route, 1)).at(0);
    if (error != 0) throw std::system_error(error, std::generic_category(), link);
}

} // namespace nimbrel
