#pragma once

#include <sys/types.h>

#include <functional>

namespace nimbrel {

/// Who waits for the answer to a request of a client.
struct RequestAsker {
    /// The places that a request may take while it waits are shared by user.
    uid_t user;
    /// Whether the client still waits. A request of one that has gone is dropped unanswered.
    std::function<bool()> stillAsked;
    /// Tells the client that a request taken on has lost its place to another user's, and will not be answered.
    std::function<void()> refused = {};
};

} // namespace nimbrel
