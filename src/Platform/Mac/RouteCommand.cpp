/*
 * Builds the argument lists for the route tool and judges what a finished run meant; it starts no
 * process itself. Adding and deleting share one builder and differ only in the verb, so a route is
 * deleted by the same destination and target that it was added with.
 */
#include "Platform/Mac/RouteCommand.h"

#include "Base/Collections.h"
#include "Base/Match.h"
#include "Localization/L10n.h"

namespace nimbrel::RouteCommand {
namespace {

using Arguments = std::vector<std::string>;

// The -n keeps route from looking up names for addresses. A network through interface utun4 gives:
// -n add -net NETWORK -interface utun4.
Arguments change(const std::string& verb, const RouteSpec& spec) {
    Arguments arguments{"-n", verb};
    append(arguments, destination(spec.destination));
    append(arguments, target(spec.target));
    return arguments;
}

} // namespace

Arguments destination(IPv4Network network) {
    return {network.isHost() ? "-host" : "-net", network.description()};
}

Arguments target(const RouteSpec::Target& way) {
    return match(
        way, [](const RouteSpec::Interface& interface) { return Arguments{"-interface", interface.name}; },
        [](const RouteSpec::Gateway& gateway) { return Arguments{gateway.address.description()}; },
        [](RouteSpec::Reject) { return Arguments{rejectGateway, "-reject"}; },
        // The Mac's table has no metrics: its route manager never asks for such a route.
        [](RouteSpec::Standby) { return Arguments{rejectGateway, "-reject"}; });
}

Arguments add(const RouteSpec& spec) {
    return change("add", spec);
}

Arguments remove(const RouteSpec& spec) {
    return change("delete", spec);
}

Arguments get(IPv4Address address) {
    return {"-n", "get", address.description()};
}

// The two known answers are looked for first, whatever the exit status, or they would end as plain
// failures. After that a zero status is not enough: a run that exits with 0 but prints "Network is
// unreachable" has failed.
RouteOperationResult interpret(const CommandResult& result) {
    const std::string text = result.combined();
    const auto says = [&](std::string_view words) { return Text::contains(text, words); };
    if (says("File exists")) return RouteOperationResult::exists();
    if (says("not in table")) return RouteOperationResult::notFound();
    const bool complains = Text::contains(Text::lowercased(text), "error") || says("bad address") ||
                           says("Network is unreachable") || says("Operation not permitted");
    if (result.succeeded() && !complains) return RouteOperationResult::ok();
    return RouteOperationResult::failed(failureText(result));
}

// The status is named only when the command printed nothing that could explain the failure.
std::string failureText(const CommandResult& result) {
    const std::string text = result.combined();
    return text.empty() ? tr("код %@", result.status) : text;
}

} // namespace nimbrel::RouteCommand
