/*
 * Turns a PingState into the short text for display, with one branch for each case of the variant.
 */
#include "IPC/PingState.h"

#include <fmt/format.h>

#include <cmath>

#include "Base/Match.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

using MaybeText = std::optional<std::string>;

std::string roundTripText(double milliseconds) {
    if (milliseconds < 10) return Text::replacing(tr("%%.1f мс"), "%.1f", fmt::format("{:.1f}", milliseconds));
    // std::round takes halves away from zero, so 10.5 gives 11; the format alone would round to
    // the even 10. Below ten one decimal is kept: 9.96 shows as 10.0.
    return tr("%@ мс", fmt::format("{:.0f}", std::round(milliseconds)));
}

} // namespace

MaybeText text(const PingState& ping) {
    return match(
        ping, [](Ping::Hidden) -> MaybeText { return std::nullopt; }, [](Ping::Waiting) -> MaybeText { return "…"; },
        [](Ping::Reply reply) -> MaybeText { return roundTripText(reply.milliseconds); },
        [](Ping::NoReply) -> MaybeText { return tr("нет ответа"); });
}

} // namespace nimbrel
