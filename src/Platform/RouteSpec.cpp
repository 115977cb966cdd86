#include "Platform/RouteSpec.h"

#include "Base/Match.h"

namespace nimbrel {

std::string RouteSpec::description() const {
    const std::string way = match(
        target, [](const Interface& interface) { return interface.name; },
        [](const Gateway& gateway) { return gateway.address.description(); },
        [](Reject) { return std::string("reject"); }, [](Standby) { return std::string("reject standby"); });
    // A host is written as its bare address, as everywhere else the logs name one.
    return destination.description() + " → " + way;
}

} // namespace nimbrel
