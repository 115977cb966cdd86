#pragma once

#include "Base/Describe.h"

namespace nimbrel {

/// How a log line is coloured. `brand` is a line that we wrote, not the program that we run.
BOOST_DEFINE_ENUM_CLASS(LogLineStyle, brand, error, warning, plain)

/// Whichever language the line was written in.
LogLineStyle classifyLogLine(std::string_view text);

} // namespace nimbrel
