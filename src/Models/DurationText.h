#pragma once

#include <string>

#include "Base/Date.h"

/// A negative time, or one that is no number, reads as zero.
namespace nimbrel::DurationText {

/// "4:05", or "1:04:05" from an hour on.
std::string clock(Seconds time);
/// "4 min", "1 h 04 min", "2 d 3 h".
std::string format(Seconds time);

} // namespace nimbrel::DurationText
