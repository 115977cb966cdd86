#pragma once

#include "Base/Date.h"

namespace nimbrel {

/// Fills the fields of a Unicode date pattern that our texts use: yyyy, MMMM, d, H, h, m and a, where a doubled
/// letter pads to two digits. Anything else is copied. Months are in the current language, as they stand after a day.
std::string formatDate(std::string_view pattern, const CivilTime& time);

} // namespace nimbrel
