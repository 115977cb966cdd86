#pragma once

namespace nimbrel {

/// Whether upkeep that keeps a schedule of its own runs now, or only once it is due.
enum class Refresh { whenDue, now };

} // namespace nimbrel
