#pragma once

#include "Sync/Service/WebServiceClient.h"
#include "Sync/Slots/GatewaySlotsTransport.h"

namespace nimbrel {

class GatewaySlotsHTTP final : public GatewaySlotsTransport {
public:
    static constexpr std::string_view path = "/api/v1/slots";
    static constexpr Seconds timeout = 10;

    explicit GatewaySlotsHTTP(WebServiceAccess access) : service(std::move(access), timeout, 2 * timeout) {}

    Task<std::vector<GatewaySlotState>> slots() override;
    Task<GatewaySlotClaim> claim(std::string slot, std::string name, std::optional<GatewayPauseChoice> pause) override;
    /// Not signed: the token alone authorises it, so a slot can be given up after signing out.
    Task<GatewaySlotState> hold(std::string token, GatewaySlotOp op) override;

private:
    HTTPRequest signedRequest(std::string_view method, std::string_view resource,
                              std::optional<std::string> body) const;
    /// The body of a successful reply.
    Task<std::string> perform(HTTPRequest request) const;

    WebServiceClient service;
};

} // namespace nimbrel
