#pragma once

#include <optional>
#include <string>

#include "Base/FileDescriptor.h"

namespace nimbrel {

/// The datagram sockets of one loop's upstream queries, each used for one query only. One is made ahead of need,
/// while the loop waits anyway, so that making it is not part of the next query's time.
///
/// A socket made ahead has no port until its query is sent, when the system gives it a random one as it would a
/// socket made then: no reply can be aimed at it sooner, and it holds no port that another query may need.
class UpstreamSockets {
public:
    /// The one made ahead when it is bound to the interface (empty for none), or nothing.
    std::optional<FileDescriptor> takeReady(const std::string& interface);
    /// A new socket bound to the interface; nothing when the interface is not there.
    std::optional<FileDescriptor> open(const std::string& interface);
    /// Makes one ahead for the interface last asked for, unless it is there already.
    void prepare();

private:
    std::optional<FileDescriptor> ready;
    std::string readyInterface;
    std::optional<std::string> lastInterface;
};

} // namespace nimbrel
