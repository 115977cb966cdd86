#pragma once

#include "Platform/Mac/SystemConfiguration.h"
#include "Platform/PhysicalNetwork.h"

/// Finds the physical network in the dynamic store.
namespace nimbrel::SystemConfigurationNetwork {

std::optional<PhysicalNetwork> physicalNetwork(SystemConfiguration& system);
/// The first active Ethernet or Wi-Fi service, in the user's order, that has a router; failing that, the first.
std::optional<PhysicalNetwork> physicalNetwork(DynamicStore& store);
/// Nothing unless the service is physical and has a usable address.
std::optional<PhysicalNetwork> service(const std::string& id, DynamicStore& store);

} // namespace nimbrel::SystemConfigurationNetwork
