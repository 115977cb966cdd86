/*
 * Makes a TUN interface, or takes over an open descriptor of one, then gives it a fixed address
 * and sets it up. Both constructors end in `bringUp`, which configures by name through a
 * short-lived IPv4 socket. Any failing step throws.
 */
#include "Platform/Linux/PlaceholderLink.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

/// Set aside by RFC 7600 for a node that needs some address.
constexpr IPv4Address dummyAddress(192, 0, 0, 8);

} // namespace

PlaceholderLink::PlaceholderLink(const std::string& name) : tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
    ifreq request{};
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (!tun || ::ioctl(tun.get(), TUNSETIFF, &request) != 0) {
        throw std::system_error(errno, std::generic_category(), name);
    }
    bringUp(name);
}

// The name has to be that of the kept device: `bringUp` never looks at `tun`.
PlaceholderLink::PlaceholderLink(const std::string& name, FileDescriptor kept) : tun(std::move(kept)) {
    bringUp(name);
}

void PlaceholderLink::bringUp(const std::string& name) {
    ifreq request{};
    // At most 15 bytes, so the zeroed request keeps its terminator.
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    auto control = [&](const FileDescriptor& target, unsigned long operation) {
        if (!target || ::ioctl(target.get(), operation, &request) != 0) {
            throw std::system_error(errno, std::generic_category(), name);
        }
    };

    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Sockets::socketAddress(dummyAddress, 0);
    std::memcpy(&request.ifr_addr, &address, sizeof address);
    control(socket, SIOCSIFADDR);
    // Address and flags share a union in `ifreq`, so the address is set before this overwrites it.
    // Reading first keeps the flags already set.
    control(socket, SIOCGIFFLAGS);
    request.ifr_flags |= IFF_UP;
    control(socket, SIOCSIFFLAGS);
}

} // namespace nimbrel
