#pragma once

#include <memory>
#include <string>
#include <thread>

#include "Base/Bytes.h"
#include "Base/FileDescriptor.h"
#include "Net/IPv4Address.h"

namespace nimbrel {

/// The server that systemd-resolved is given on the hold's link, for the names that no tunnel may answer just now.
/// It gives no answer, and nobody on the machine may answer in its place: its address is no address of the machine,
/// so no socket can receive what is sent there, whatever port it binds and whatever its rights to bind; and the
/// address is routed into the hold's own link, a TUN device that only the helper holds open. What arrives there is
/// refused at once, as a port where nobody listens would be, so that resolved gives up on the hold's side without
/// waiting: it waits for every link that routes a name before it passes on a failure of the tunnel's server. While
/// the helper is away, nobody reads the device and the datagrams end there unanswered.
class HoldServer {
public:
    /// Among the IETF's protocol assignments, which never leave a host, and assigned to nothing there.
    static constexpr IPv4Address serverAddress{192, 0, 0, 53};

    /// What resolved is told.
    static std::string address();

    /// Routes the address into the link and refuses what comes there, through `tun`, the link's own device, which
    /// must outlast this. Throws `std::system_error`.
    HoldServer(const std::string& link, int tun);
    HoldServer(const HoldServer&) = delete;
    HoldServer& operator=(const HoldServer&) = delete;
    ~HoldServer();

    /// For a packet read from the link: the ICMP error that refuses a datagram or a connection to the hold server, or
    /// nothing.
    static std::optional<Bytes> refusalOf(ByteView packet);

private:
    FileDescriptor stopSignal;
    std::thread refuser;
};

/// Where resolved sends the names of the hold, and what keeps anyone from answering them there.
class HoldServing {
public:
    virtual ~HoldServing() = default;

    /// What resolved is told.
    virtual std::string address() const = 0;
    /// Serves on the hold's link, through `tun`, its own device, for as long as the result is kept. Throws
    /// `std::system_error`.
    virtual std::shared_ptr<void> serve(const std::string& link, int tun) const = 0;
};

/// The hold server of this class.
class RefusingHold final : public HoldServing {
public:
    std::string address() const override { return HoldServer::address(); }
    std::shared_ptr<void> serve(const std::string& link, int tun) const override {
        return std::make_shared<HoldServer>(link, tun);
    }
};

} // namespace nimbrel
