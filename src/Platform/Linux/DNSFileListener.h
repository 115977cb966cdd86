#pragma once

#include <sys/inotify.h>

#include "Base/FileDescriptor.h"

namespace nimbrel {

/// resolv.conf and resolved's own files.
class DNSFileListener {
public:
    DNSFileListener() { watch(); }

    int descriptor() const { return inotify.get(); }

    enum class Change { none, resolved, resolvConf };

    /// What had happened: resolv.conf itself outweighs resolved's own files.
    Change drain();

private:
    /// Repeated after every change, for these files are replaced and these directories appear late.
    void watch();

    FileDescriptor inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    int etc = -1;
    int file = -1;
};

} // namespace nimbrel
