#pragma once

#include <string>
#include <variant>

#include "Base/Describe.h"

namespace nimbrel {

namespace Ping {

struct Hidden {
    static constexpr std::string_view caseName = "hidden";
    bool operator==(const Hidden&) const = default;
};

/// Connected, and no ping has ended yet.
struct Waiting {
    static constexpr std::string_view caseName = "waiting";
    bool operator==(const Waiting&) const = default;
};

struct Reply {
    static constexpr std::string_view caseName = "reply";
    static constexpr std::array jsonKeys{"_0"};
    double milliseconds = 0;
    bool operator==(const Reply&) const = default;
};
BOOST_DESCRIBE_STRUCT(Reply, (), (milliseconds))

struct NoReply {
    static constexpr std::string_view caseName = "noReply";
    bool operator==(const NoReply&) const = default;
};

} // namespace Ping

/// The last round trip to the far side of a tunnel.
using PingState = std::variant<Ping::Hidden, Ping::Waiting, Ping::Reply, Ping::NoReply>;

/// For display; nothing while it is hidden.
std::optional<std::string> text(const PingState& ping);

} // namespace nimbrel
