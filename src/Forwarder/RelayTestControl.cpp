/*
 * Reads a test switch from the environment, where only the exact value "1" turns it on.
 */
#include "Forwarder/RelayTestControl.h"

#include <cstdlib>
#include <string_view>

namespace nimbrel {

bool relayTestControlIsOn([[maybe_unused]] const char* name) {
#ifdef NIMBREL_RELAY_TEST_CONTROLS
    const char* value = std::getenv(name);
    return value && std::string_view(value) == "1";
#else
    return false;
#endif
}

} // namespace nimbrel
