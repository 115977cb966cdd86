#pragma once

namespace nimbrel {

/// Whether the lab has switched one of the relay's defences off, to show the attack that it stops. Only a build made
/// with the tests reads such switches; in any other every one is off, whatever the environment says.
bool relayTestControlIsOn(const char* name);

} // namespace nimbrel
