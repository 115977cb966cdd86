#include "Platform/RouteSpec.h"

#include "Base/Match.h"

namespace nimbrel {

std::string RouteSpec::description() const {
    const std::string way = match(
        target, [](const Interface& interface) { return interface.name; },
        [](const Gateway& gateway) { return gateway.address.description(); },
        [](Reject) { return std::string("reject"); }, [](Standby) { return std::string("reject standby"); });
    return destination.cidr() + " → " + way;
}

} // namespace nimbrel
