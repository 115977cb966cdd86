#pragma once

#include "Base/Text.h"

namespace nimbrel::PhysicalInterface {

/// macOS names its Ethernet and Wi-Fi ports "en" and a number.
inline bool isPhysical(std::string_view name) {
    return name.starts_with("en") && name.size() > 2 && Text::consistsOf(name.substr(2), Text::isNumeric);
}

} // namespace nimbrel::PhysicalInterface
