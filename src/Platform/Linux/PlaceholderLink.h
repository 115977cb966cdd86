#pragma once

#include "Base/FileDescriptor.h"

namespace nimbrel {

/// A link that carries no traffic. systemd-resolved holds settings only for links that are up and have an address,
/// and a tunnel's vanish with it; these are here to hold what has to outlast one. It ends with this object, or with
/// the process.
class PlaceholderLink {
public:
    /// Throws `std::system_error`.
    explicit PlaceholderLink(const std::string& name);

    /// The device's own end, which only this process holds.
    int descriptor() const { return tun.get(); }

private:
    FileDescriptor tun;
};

} // namespace nimbrel
