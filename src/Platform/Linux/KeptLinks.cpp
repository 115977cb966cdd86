#include "Platform/Linux/KeptLinks.h"

#include <fcntl.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <map>

namespace nimbrel::KeptLinks {

std::map<std::string, FileDescriptor> takeBack() {
    char** names = nullptr;
    // The environment stays as it is: other threads may read it, and a program that it reaches sees another pid.
    int count = ::sd_listen_fds_with_names(0, &names);
    std::map<std::string, FileDescriptor> kept;
    for (int index = 0; index < count; ++index) {
        int descriptor = SD_LISTEN_FDS_START + index;
        // Every other program that the helper starts would hold the link too.
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        kept.emplace(names[index], FileDescriptor(descriptor));
    }
    for (int index = 0; names && names[index]; ++index) std::free(names[index]);
    std::free(names);
    return kept;
}

void keep(const std::string& name, int descriptor) {
    std::string state = "FDSTORE=1\nFDNAME=" + name;
    // Nothing happens without systemd; with it, a refusal leaves the link to end with the process, as before.
    (void)::sd_pid_notify_with_fds(0, 0, state.c_str(), &descriptor, 1);
}

void release(const std::string& name) {
    std::string state = "FDSTOREREMOVE=1\nFDNAME=" + name;
    (void)::sd_notify(0, state.c_str());
}

} // namespace nimbrel::KeptLinks
