/*
 * Turns the slot operations into JSON requests to the web service, and the replies into slot
 * states as this device sees them. Listing and claiming need a signed request, while a hold is
 * sent with its token in the body. They all pass through perform, which accepts only status 200,
 * and then through decode. Refusals, network errors and unreadable bodies become a
 * GatewaySlotError, whose kind callers use to choose what to do next.
 */
#include "Sync/Slots/GatewaySlotsHTTP.h"

#include "Base/Collections.h"
#include "IPC/HelperCoding.h"
#include "Sync/Service/ServiceProblem.h"
#include "Sync/Service/SyncServerText.h"

namespace nimbrel {
namespace {

using Kind = GatewaySlotError::Kind;

// Only the device is required: without it the whole reply counts as unreadable. A holder not
// reported as alive is taken as not alive, and a missing seenAgo stays absent instead of becoming
// zero.
GatewaySlotState::Holder readHolder(const JsonReader& reader) {
    return {.device = reader.required<std::string>("device"),
            .name = reader.optional<std::string>("name").value_or(""),
            .since = Date::parseISO8601(reader.optional<std::string>("since").value_or("")),
            .seenAgo = reader.optional<std::int64_t>("seenAgo"),
            .alive = reader.optional<bool>("alive").value_or(false)};
}

GatewaySlotState::Pause readPause(const JsonReader& reader) {
    return {.byDevice = reader.optional<std::string>("by"),
            .byName = reader.optional<std::string>("byName").value_or(""),
            .remaining = reader.optional<std::int64_t>("remaining"),
            .manual = reader.optional<bool>("manual").value_or(false)};
}

struct SlotReply {
    // The service names the asking device once per reply, beside the slots, so it has to be added
    // to each state here.
    GatewaySlotState seenBy(const std::string& you) const { return {slot, you, holder, pause}; }

    static SlotReply fromJson(const JsonReader& reader) {
        SlotReply reply{reader.required<std::string>("slot")};
        if (auto member = reader.memberIfPresent("holder")) reply.holder = readHolder(*member);
        if (auto member = reader.memberIfPresent("pause")) reply.pause = readPause(*member);
        return reply;
    }

    std::string slot;
    std::optional<GatewaySlotState::Holder> holder;
    std::optional<GatewaySlotState::Pause> pause;
};

struct ListReply {
    std::string you;
    std::vector<SlotReply> slots;
};
BOOST_DESCRIBE_STRUCT(ListReply, (), (you, slots))

struct OneReply {
    std::string you;
    SlotReply slot;
    // Optional because a hold is decoded with this type too and does not use the token; claim
    // checks for it itself.
    std::optional<std::string> token;
};
BOOST_DESCRIBE_STRUCT(OneReply, (), (you, slot, token))

GatewaySlotError unparsedReply() {
    return {Kind::server, SyncServerText::unparsedReply()};
}

template <class Reply>
Reply decode(const std::string& body) {
    if (auto reply = HelperCoding::tryDecode<Reply>(body)) return *reply;
    throw unparsedReply();
}

// The order matters. Only a 404 with this code makes the coordinator forget its ticket; any other
// 404 goes on to the general tests. The unknown-token and rate-limit errors carry no service
// message, since what() supplies their text.
GatewaySlotError failure(const ServiceProblem& problem) {
    if (problem.status == 404 && problem.code == "unknown_token") return GatewaySlotError::unknownToken();
    if (problem.isSignedOut()) return {Kind::signedOut, problem.message};
    if (problem.isRateLimited()) return GatewaySlotError::rateLimited();
    return {problem.isRejection() ? Kind::rejected : Kind::server, problem.message};
}

} // namespace

Task<std::vector<GatewaySlotState>> GatewaySlotsHTTP::slots() {
    auto reply = decode<ListReply>(co_await perform(signedRequest("GET", path, std::nullopt)));
    co_return mapped(reply.slots, [&](const SlotReply& each) { return each.seenBy(reply.you); });
}

Task<GatewaySlotClaim> GatewaySlotsHTTP::claim(std::string slot, std::string name,
                                               std::optional<GatewayPauseChoice> pause) {
    Json body = Json::object().set("slot", slot).set("name", name);
    if (pause) {
        bool manual = pause == GatewayPauseChoice::manual;
        body.set("pause", Json::object().set("manual", manual).set("seconds", toJson(seconds(*pause))));
    }
    HTTPRequest request = signedRequest("POST", std::string(path) + "/claim", HelperCoding::encode(body));
    auto reply = decode<OneReply>(co_await perform(std::move(request)));
    // A missing and an empty token are treated alike. This keeps the promise of GatewaySlotClaim
    // and makes the dereference below valid.
    if (reply.token.value_or("").empty()) throw unparsedReply();
    co_return GatewaySlotClaim{reply.slot.seenBy(reply.you), *reply.token};
}

Task<GatewaySlotState> GatewaySlotsHTTP::hold(std::string token, GatewaySlotOp op) {
    std::string body = HelperCoding::encode(Json::object().set("token", token).set("op", op));
    auto reply = decode<OneReply>(co_await perform(service.request("POST", std::string(path) + "/hold", body)));
    co_return reply.slot.seenBy(reply.you);
}

HTTPRequest GatewaySlotsHTTP::signedRequest(std::string_view method, std::string_view resource,
                                            std::optional<std::string> body) const {
    try {
        if (auto request = service.signedRequest(method, resource, std::move(body))) return *request;
    } catch (const std::exception& error) {
        throw GatewaySlotError(Kind::rejected, error.what());
    }
    // Thrown outside the try block: inside it, the handler would catch this error as well and turn
    // signedOut into rejected.
    throw GatewaySlotError(Kind::signedOut, SyncServerText::notSignedIn());
}

Task<std::string> GatewaySlotsHTTP::perform(HTTPRequest request) const {
    try {
        HTTPResponse reply = co_await service.perform(std::move(request));
        // Even another success status, such as 204, is a failure here. The error thrown is not an
        // HTTPError, so it passes the handler below with its kind intact.
        if (reply.status != 200) throw failure(ServiceProblem(reply));
        co_return std::move(reply.body);
    } catch (const HTTPError& error) {
        throw GatewaySlotError(Kind::network, error.what());
    }
}

} // namespace nimbrel
