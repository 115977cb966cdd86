#pragma once

namespace nimbrel {

/// Descriptors that the relay may need at once: a socket for each query in flight and each server that it asks,
/// the connections of its clients and theirs upstream, with room for the rest of the process.
constexpr long relayDescriptors = 16384;

/// Raises the process's own limit on open descriptors to `wanted`, or as far as its hard limit allows: the default
/// of 1,024 would run out long before the relay's slots. Nothing in the process waits with select(), which could
/// not take the higher numbers. The programs that the process starts later get the limit that it had.
void raiseDescriptorLimit(long wanted = relayDescriptors);

/// How many queries the relay may have in flight within the process's present limit on descriptors.
int queriesWithinDescriptorLimit();

} // namespace nimbrel
