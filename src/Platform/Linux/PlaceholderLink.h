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
    /// Takes back the one that a run before left, as its descriptor.
    PlaceholderLink(const std::string& name, FileDescriptor kept);

    /// The device's own end, which only this process holds.
    int descriptor() const { return tun.get(); }

private:
    /// Gives it its address and brings it up; the same again does no harm.
    void bringUp(const std::string& name);

    FileDescriptor tun;
};

} // namespace nimbrel
