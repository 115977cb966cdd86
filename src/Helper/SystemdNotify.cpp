#include "Helper/SystemdNotify.h"

#include <fmt/format.h>
#include <systemd/sd-daemon.h>

#include <cstring>

#include "Helper/HelperLog.h"
#include "Localization/L10n.h"

namespace nimbrel::SystemdNotify {
namespace {

// sd_notify does nothing and returns 0 when NOTIFY_SOCKET is not set, that is when no systemd waits for word.
void tell(const char* state) {
    if (int result = ::sd_notify(0, state); result < 0) {
        HelperLog::write(fmt::format(untranslated("systemd не получил {}: {}"), state, std::strerror(-result)));
    }
}

} // namespace

void tellReady() {
    tell("READY=1");
}

void tellStopping() {
    tell("STOPPING=1");
}

} // namespace nimbrel::SystemdNotify
