#pragma once

#include <vector>

#include "Base/UUID.h"
#include "Platform/PhysicalNetwork.h"

namespace nimbrel {

/// Where the kernel sends the addresses that matter to one profile. Texts are in the helper's language.
struct RouteProbeReport {
    enum class Verdict {
        ok,
        warning, ///< not the expected path, but no packet goes the wrong way
        problem,
        skipped, ///< there is no address to look up
    };
    BOOST_DESCRIBE_NESTED_ENUM(Verdict, ok, warning, problem, skipped)

    struct Line {
        std::string label;
        std::optional<IPv4Address> address;
        std::optional<std::string> interface;
        std::optional<std::string> gateway;
        /// The interface that the address should take, or a description of it.
        std::optional<std::string> expected;
        Verdict verdict = Verdict::skipped;
        std::string note;

        /// For lists.
        std::string id() const { return address ? label + address->description() : label; }
        bool operator==(const Line&) const = default;
    };

    UUID profileID;
    std::vector<Line> lines;
    std::optional<PhysicalNetwork> physical;
    std::vector<std::string> foreignFullTunnel;
    std::string summary;

    bool operator==(const RouteProbeReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(RouteProbeReport::Line, (), (label, address, interface, gateway, expected, verdict, note))
BOOST_DESCRIBE_STRUCT(RouteProbeReport, (), (profileID, lines, physical, foreignFullTunnel, summary))

} // namespace nimbrel
