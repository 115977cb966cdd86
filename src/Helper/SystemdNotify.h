#pragma once

/// systemd's readiness notification (sd_notify): what the helper's unit of type notify waits for.
namespace nimbrel::SystemdNotify {

/// Tells systemd that the helper can be used: its sockets accept and the bootstrap has run. `systemctl start`
/// returns only then. Without systemd there is nobody to tell, and nothing happens.
void tellReady();

/// Tells systemd that the teardown has begun, so that it waits for it rather than counting it as a hang.
void tellStopping();

} // namespace nimbrel::SystemdNotify
