#pragma once

#include <deque>

#include "Base/LockedBox.h"
#include "Engine/Scheduler.h"
#include "IPC/HelperRequest.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// Where the requests of clients wait for the engine. Only one of them is on the engine's queue at a time, so that
/// whatever else is posted there (a tunnel's death, a program's output, a repair, a timer, the shutdown) waits for
/// one request at most; and however many clients ask, only so many requests wait, in the whole helper.
class ClientLane {
public:
    struct Request {
        HelperRequest request;
        HelperReply reply;
        /// Whether the client still waits for the answer. A request of one that has gone is dropped unanswered.
        std::function<bool()> stillAsked;
    };
    using Run = std::function<HelperResponse(HelperRequest)>;

    /// `run` is called on the mailbox's queue.
    ClientLane(Mailbox engineMailbox, std::size_t maxWaiting, Run runRequest);

    /// From any thread. False when the lane is full, and the reply is then never called.
    [[nodiscard]] bool submit(Request request);

private:
    struct Waiting {
        std::deque<Request> requests;
        /// One request, the next, is on the engine's queue.
        bool posted = false;
    };

    void runNext();
    /// Those of clients that have gone, out of the lock: their replies may hold the last of a connection.
    static std::deque<Request> dropAbandoned(std::deque<Request>& requests);

    Mailbox mailbox;
    std::size_t capacity;
    Run run;
    LockedBox<Waiting> waiting;
};

} // namespace nimbrel
