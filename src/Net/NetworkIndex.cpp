#include "Net/NetworkIndex.h"

#include <algorithm>

namespace nimbrel {
namespace {

std::size_t bit(IPv4Network network, int depth) {
    return network.address().value >> (31 - depth) & 1;
}

} // namespace

void NetworkIndex::add(IPv4Network network) {
    auto position = static_cast<Position>(list.size());
    list.push_back(network);

    std::size_t at = 0;
    nodes[at].inside = std::min(nodes[at].inside, position);
    for (int depth = 0; depth < network.prefixLength(); ++depth) {
        std::size_t side = bit(network, depth);
        if (nodes[at].children[side] == 0) {
            nodes[at].children[side] = static_cast<std::uint32_t>(nodes.size());
            nodes.push_back({.inside = position});
        }
        at = nodes[at].children[side];
    }
    nodes[at].equal = std::min(nodes[at].equal, position);
}

NetworkIndex::Matches NetworkIndex::search(IPv4Network network) const {
    Position wider = none;
    std::size_t at = 0;
    for (int depth = 0; depth < network.prefixLength(); ++depth) {
        wider = std::min(wider, nodes[at].equal);
        at = nodes[at].children[bit(network, depth)];
        if (at == 0) return {.wider = wider};
    }
    return {wider, nodes[at].equal, nodes[at].inside};
}

std::optional<std::size_t> NetworkIndex::firstEqual(IPv4Network network) const {
    Position first = search(network).equal;
    if (first == none) return std::nullopt;
    return first;
}

std::optional<std::size_t> NetworkIndex::firstOverlapping(IPv4Network network) const {
    Matches matches = search(network);
    Position first = std::min(matches.wider, matches.inside);
    if (first == none) return std::nullopt;
    return first;
}

bool NetworkIndex::hasWider(IPv4Network network) const {
    return search(network).wider != none;
}

} // namespace nimbrel
