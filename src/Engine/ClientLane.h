#pragma once

#include <sys/types.h>

#include <deque>
#include <map>

#include "Base/LockedBox.h"
#include "Engine/Scheduler.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// Where the requests of clients wait for the engine. Only one of them is on the engine's queue at a time, so that
/// whatever else is posted there (a tunnel's death, a program's output, a repair, a timer, the shutdown) waits for
/// one request at most; and however many clients ask, only so many requests wait, in the whole helper.
///
/// The slots are shared by user, not by connection: root has some that nobody else may take, no other user takes
/// more than its share however many connections it opens, and users take turns, one request each, in the order in
/// which they came. Once the slots that are not root's are all taken, a user who holds fewer takes the slot of the
/// newest request of the user who holds the most, which is refused as if it had come after. So one user's flood, or
/// several users' floods, make only the flooders' requests wait or be refused.
class ClientLane {
public:
    /// What is left of a request for the engine's queue, once whatever depends on nothing but the request has been
    /// worked out on the thread that asked.
    using Work = std::function<HelperResponse()>;

    struct Request {
        Work work;
        HelperReply reply;
        /// Whether the client still waits for the answer. A request of one that has gone is dropped unanswered.
        std::function<bool()> stillAsked;
        /// Who asked; the application shares the slots of the user that runs it.
        uid_t user;
        /// Tells the client that the request has lost its slot to another user's, and will not be answered.
        std::function<void()> refused = {};
    };

    /// How many requests may wait at once: in all, of root's alone, and of each other user.
    struct Quota {
        std::size_t total;
        /// Of `total`, those that only root may take.
        std::size_t keptForRoot;
        /// What one user other than root may take at most.
        std::size_t perUser;
    };

    /// The work of each request is done on the mailbox's queue.
    ClientLane(Mailbox engineMailbox, Quota quota);

    /// From any thread. False when the slots of this user are taken, and the reply is then never called.
    [[nodiscard]] bool submit(Request request);

private:
    struct Waiting {
        std::map<uid_t, std::deque<Request>> byUser;
        /// The users who have requests waiting, the next one first.
        std::deque<uid_t> turns;
        std::size_t count = 0;
        std::size_t ofOthers = 0;
        /// One request, the next, is on the engine's queue.
        bool posted = false;

        bool isFullFor(uid_t user, const Quota& limits) const;
        bool isAtShare(uid_t user, const Quota& limits) const;
        std::size_t heldBy(uid_t user) const;
        /// The newest request of the user other than root who holds the most, when that user would still hold
        /// more than `user` without it.
        std::optional<Request> takeFromTheMost(uid_t user);
        std::optional<Request> takeNext();
        /// Those of clients that have gone, to be dropped out of the lock: their replies may hold the last of a
        /// connection.
        std::deque<Request> takeAbandoned();
    };

    void runNext();

    Mailbox mailbox;
    const Quota quota;
    LockedBox<Waiting> waiting;
};

} // namespace nimbrel
