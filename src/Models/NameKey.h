#pragma once

#include "Base/Text.h"

namespace nimbrel {

/// Two names that a user gave clash when their keys are equal.
inline std::string nameKey(std::string_view name) {
    return Text::composed(Text::lowercased(Text::trimBlanks(name)));
}

} // namespace nimbrel
