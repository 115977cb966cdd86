#include "Models/DirectList.h"

#include "Base/Collections.h"

namespace nimbrel {

std::vector<IPv4Network> DirectList::networks() const {
    return compactMapped(addresses, IPv4Network::parse);
}

std::vector<DomainName> DirectList::domainNames() const {
    return compactMapped(domains, DomainName::parse);
}

} // namespace nimbrel
