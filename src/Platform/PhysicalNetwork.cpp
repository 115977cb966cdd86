/*
 * Compares two attachments and words one for the logs.
 */
#include "Platform/PhysicalNetwork.h"

#include "Localization/L10n.h"

namespace nimbrel {

// An absent `other` is never the same; two attachments that both lack a router agree on that
// field.
bool PhysicalNetwork::sameAttachment(const std::optional<PhysicalNetwork>& other) const {
    return other && other->interface == interface && other->address == address && other->subnet == subnet &&
           other->router == router;
}

std::string PhysicalNetwork::summary() const {
    return serviceName + " (" + interface + ") " + address.description() + (router ? tr(" через %@", *router) : "");
}

} // namespace nimbrel
