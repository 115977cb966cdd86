#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <set>

#include "Base/Clock.h"
#include "Base/LockedBox.h"
#include "Engine/Scheduler.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// Where the requests of clients wait for the engine. Only one of them is on the engine's queue at a time, so that
/// whatever else is posted there (a tunnel's death, a program's output, a repair, a timer, the shutdown) waits for
/// one request at most, besides one of root's for each job before it; and however many clients ask, only so many
/// requests wait, in the whole helper.
///
/// The slots are shared by user, not by connection: root has some that nobody else may take, no other user takes
/// more than its share however many connections it opens, and the other users take turns, one request each, in the
/// order in which they came. Root's requests go before all of theirs, on the engine's queue too: ahead of the work
/// that waits there in its turn, one job at a time. Once the slots that are not root's are all
/// taken, a user who holds fewer takes the slot of the newest request of the user who holds the most, which is
/// refused as if it had come after. So one user's flood, or several users' floods, make only the flooders' requests
/// wait or be refused.
///
/// A request may go on away from the engine's queue, as a probe does while it waits for lookups. It keeps its slot
/// until it is answered, and its user has no further turn meanwhile: that work too is shared by user, one request
/// of each at a time.
class ClientLane {
public:
    /// How a request is answered: once, on the engine's queue.
    using Answer = std::function<void(HelperResponse)>;
    /// What is left of a request for the engine's queue, once whatever depends on nothing but the request has been
    /// worked out on the thread that asked. It answers at once, or later, once the work that it started is done.
    using Work = std::function<void(Answer)>;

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

    /// The work of each request is done on the mailbox's queue. The clock outlives the lane.
    ClientLane(Mailbox engineMailbox, Quota quota, const Clock& clock);

    /// From any thread. False when the slots of this user are taken, and the reply is then never called.
    [[nodiscard]] bool submit(Request request);

private:
    /// Root's request goes ahead of the members' work on the engine's queue, as it goes ahead of their requests.
    struct Run {
        unsigned number;
        Mailbox::Lane lane;
    };

    struct Waiting {
        std::map<uid_t, std::deque<Request>> byUser;
        /// The users who have requests waiting, the next one first.
        std::deque<uid_t> turns;
        /// Users whose request goes on away from the queue, and is yet to be answered.
        std::set<uid_t> underWay;
        /// With those under way.
        std::size_t count = 0;
        std::size_t ofOthers = 0;
        /// One request, the next, is on the engine's queue: the run of this number takes it.
        bool posted = false;
        bool postedAhead = false;
        unsigned run = 0;
        Seconds lookedForAbandoned = -1e9;

        /// Whether a request waits whose user may take a turn.
        bool hasTurnDue() const;
        /// The run to post, if a request is due and none is posted, or if root's is due and the one posted waits
        /// in its turn: that one is then left to find nothing.
        std::optional<Run> nextRun();
        /// False for a run that a later one has overtaken.
        bool startRun(unsigned number);
        /// A refused request costs the time of the lock: each look asks every connection whether it is still there.
        bool mayLookForAbandoned(Seconds uptime);

        bool isFullFor(uid_t user, const Quota& limits) const;
        bool isAtShare(uid_t user, const Quota& limits) const;
        std::size_t heldBy(uid_t user) const;
        /// The newest request of the user other than root who holds the most, when that user would still hold
        /// more than `user` without it.
        std::optional<Request> takeFromTheMost(uid_t user);
        /// Root's first, and else the next user's whose work is not under way.
        std::optional<Request> takeNext();
        void finish(uid_t user);
        /// Those of clients that have gone, to be dropped out of the lock: their replies may hold the last of a
        /// connection.
        std::deque<Request> takeAbandoned();
    };

    void runNext(unsigned number);
    void post(std::optional<Run> run);
    Answer answering(Request& request);

    Mailbox mailbox;
    const Quota quota;
    const Clock& clock;
    LockedBox<Waiting> waiting;
};

} // namespace nimbrel
