#pragma once

namespace nimbrel {

/// The first word of a record in "watchdog.log": all is well, or something failed.
enum class LogVerdict { ok, failed };

/// For a check whose result is worked out as a truth value.
constexpr LogVerdict verdictOf(bool ok) {
    return ok ? LogVerdict::ok : LogVerdict::failed;
}

} // namespace nimbrel
