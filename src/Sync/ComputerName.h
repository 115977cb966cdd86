#pragma once

#include <string>
#include <string_view>

/// The name that this computer's sync stamps and slot claims carry. Never empty.
namespace nimbrel::ComputerName {

std::string current();
/// From the text of /etc/machine-info, whose pretty name goes first, and the host name.
std::string choose(std::string_view machineInfo, std::string_view hostName);

} // namespace nimbrel::ComputerName
