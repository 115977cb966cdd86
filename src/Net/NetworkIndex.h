#pragma once

#include <deque>
#include <vector>

#include "Net/IPv4Network.h"

namespace nimbrel {

/// A list of networks that is searched in 32 steps at most, however long it grows. A search gives the position of
/// the first match, counted from 0 in the order of adding.
class NetworkIndex {
public:
    void add(IPv4Network network);

    IPv4Network operator[](std::size_t position) const { return list[position]; }
    const std::vector<IPv4Network>& networks() const { return list; }

    std::optional<std::size_t> firstEqual(IPv4Network network) const;
    /// Wider, equal or narrower.
    std::optional<std::size_t> firstOverlapping(IPv4Network network) const;
    /// Whether a wider network of the list contains this one.
    bool hasWider(IPv4Network network) const;

private:
    using Position = std::uint32_t;
    static constexpr Position none = UINT32_MAX;

    /// One prefix of a binary trie.
    struct Node {
        /// 0, the root, stands for no child.
        std::array<std::uint32_t, 2> children{};
        Position equal = none;
        /// Equal or narrower.
        Position inside = none;
    };

    struct Matches {
        Position wider = none;
        Position equal = none;
        Position inside = none;
    };

    Matches search(IPv4Network network) const;

    std::vector<IPv4Network> list;
    /// Megabytes for a long list, which a vector would copy again and again as it grows.
    std::deque<Node> nodes = std::deque<Node>(1);
};

} // namespace nimbrel
