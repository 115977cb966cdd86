/*
 * Turns frames into JSON lines and back. The makers stamp each frame with the envelope version and
 * fill one payload member, `line` encodes it and ends it with a line break, and the decoding
 * functions give nothing for text that does not decode.
 */
#include "IPC/DaemonFraming.h"

#include "IPC/HelperCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {

// `id` must stay first in DaemonFrame's list: DaemonSnapshotLines cuts an encoded line at its
// first comma to put another number in front.
BOOST_DESCRIBE_STRUCT(DaemonFrameError, (), (code, message))
BOOST_DESCRIBE_STRUCT(DaemonFrame, (), (id, v, request, response, error))

DaemonFrame DaemonFrame::asking(std::uint64_t id, HelperRequest request) {
    return {.id = id, .v = envelopeVersion, .request = std::move(request)};
}

DaemonFrame DaemonFrame::answering(std::uint64_t id, HelperResponse response) {
    return {.id = id, .v = envelopeVersion, .response = std::move(response)};
}

DaemonFrame DaemonFrame::refusing(std::optional<std::uint64_t> id, std::string code, std::string message) {
    return {.id = id, .v = envelopeVersion, .error = DaemonFrameError{std::move(code), std::move(message)}};
}

namespace DaemonFraming {

BOOST_DESCRIBE_STRUCT(Header, (), (id, v))

std::string line(const DaemonFrame& frame) {
    return HelperCoding::encode(frame) + "\n";
}

std::optional<DaemonFrame> frame(std::string_view line) {
    return HelperCoding::tryDecode<DaemonFrame>(line);
}

std::optional<Header> header(std::string_view line) {
    return HelperCoding::tryDecode<Header>(line);
}

// Header and frame are decoded apart, so a request of an unknown kind loses only the frame and can
// still be answered under its number.
Read read(std::string_view line) {
    std::optional<Json> root;
    try {
        root = Json::parse(line);
    } catch (const DecodingError&) {
        return {};
    }
    auto as = [&]<class T>(std::type_identity<T>) -> std::optional<T> {
        try {
            return JsonReader(*root, JsonStyle::helper).as<T>();
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    };
    return {as(std::type_identity<Header>()), as(std::type_identity<DaemonFrame>())};
}

std::string unknownRequestText() {
    return tr("Неизвестный запрос: обновите Vodevov");
}

std::string busyText() {
    return tr("Служба Davazura занята: слишком много запросов сразу");
}

} // namespace DaemonFraming
} // namespace nimbrel
