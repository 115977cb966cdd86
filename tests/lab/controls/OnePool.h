#pragma once

#include "Helper/HelperPools.h"

namespace nimbrel::lab {

/// The pools as one for everyone, as they were before they were shared by user: every peer, root too, counts as one
/// user, so that the shares of the slots, the line room and the lane are one for all. The listener accepts on one
/// thread with a short backlog and no share for each user, a peer may leave any amount unread, and a long line takes
/// the room of a longest one at once.
HelperPools onePoolForAll();

} // namespace nimbrel::lab
