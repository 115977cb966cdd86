#pragma once

#include "Base/Json.h"

namespace nimbrel {

/// One line for the user that names the faulty value: "exits[3].mtu: wrong value type".
std::string describe(const DecodingError& error);

} // namespace nimbrel
