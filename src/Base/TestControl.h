#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace nimbrel {

/// Whether the lab has switched one defence off, to show the leak that it closes. Only a build made with the tests
/// reads such switches (NIMBREL_TEST_CONTROLS); in any other build every one is off, whatever the environment says,
/// so that no drop-in and no admin's environment can reopen what the defence closes.
inline bool testControlIsOn([[maybe_unused]] std::string_view name) {
#ifdef NIMBREL_TEST_CONTROLS
    const char* value = std::getenv(std::string(name).c_str());
    return value && std::string_view(value) == "1";
#else
    return false;
#endif
}

} // namespace nimbrel
