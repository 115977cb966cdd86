#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

#include "Base/Clock.h"
#include "Forwarder/AnswerTimes.h"
#include "Forwarder/SenderIdentity.h"

namespace nimbrel {

/// A fair-share quota of work in flight: a fixed number of slots, shared between senders. Once every slot is taken, a
/// newcomer takes the slot of the sender who holds the most, of its work that is nearest the end of its fair time (of
/// work given the same fair time, the oldest), and that work ends as if its time had run out. Nobody is turned away: a
/// sender who holds few slots never has to give one up, however many senders a flood comes from, and a flooder's newest
/// queries push out its own oldest. Among the queries of one sender, such as the machine's own resolver asking for
/// everyone, the oldest go first, so a fresh one that is answered at once still gets through.
///
/// Guests of a shared network may hold no more than their share together: beyond it a guest's newcomer takes the
/// slot of another guest's work, and the machine's own users keep the rest.
///
/// Finding out who sent something costs a system call, which an idle relay should not pay for every query. So the
/// machine's first three quarters of the slots are taken without asking; such work came in while the relay was at
/// ease, before the rest, and gives way first.
///
/// Work may be given a fair time. A newcomer then takes another slot of its own sender, or of one that holds no more
/// than twice as much, only once that slot's work has waited longer than its fair time; else it is refused.
/// A sender that holds much less than another still takes that one's oldest at once. One sender that asks for
/// everyone, such as the machine's own resolver, so keeps each query for as long as an answer takes, however fast it
/// asks.
///
/// The fair time is a quarter more than what work usually takes, or, where the answers of the work's zone have been
/// learned and take longer, the zone's own: its smoothed time and four deviations, as a retransmission timer has it.
/// A zone answered slowly but steadily so keeps its work for as long as its answers take, however quickly the others
/// are answered, while work of a zone never answered, such as a flood of names, has the usual time.
///
/// A zone met for the first time has nothing learned yet, and a slow one would lose its first work to the pressure,
/// and so never be learned while the pressure lasts. Its work therefore has a first time, long enough for a slow
/// server, as a retransmission timer has before it has measured anything, until an answer of the zone is learned;
/// that answer tells the usual time only when it came within it, lest a slow zone lengthen the flood's. A zone whose
/// work on the first time found no answer has the usual time from then on, so a flood of one zone's names has the
/// first time once. A flood of ever new zones would have it with every name: only a few slots at once hold work on
/// the first time, and beyond them a new zone's work has the usual time. Such work is never taken unasked, where it
/// would go first.
///
/// While more than a given number of slots are held, the work of the sender who holds the most that has had its fair
/// time ends, the longest past it first, without waiting for a newcomer to need the slot: work that is never answered
/// then lasts about its fair time however many slots there are, and whoever sends it has no more of it outstanding
/// than its rate allows in that time. Work within its fair time is never ended so.
///
/// A slot taken by work that is never answered comes free again after the fair time, so the slots bound how fast such
/// work comes in. Where the timing says so, the slots in use follow the usual time, up to their number: as many as a
/// given rate fills in it. A short fair time then lets such work in no faster than a long one, and a long one still
/// has room for a flood's newcomers, the sender's fresh queries among them. The guests' share follows in proportion.
class SenderQuota {
public:
    using Origin = SenderOrigin;
    using Zone = ZoneAnswerTimes::Zone;

    /// How long work may keep its slot against a newcomer of the same weight.
    struct Patience {
        /// What the work usually takes is learned; before anything is learned, it is `floor`.
        Seconds floor = 0;
        Seconds ceiling = 0;
        /// Beyond this many slots held, work that has had its fair time ends.
        int pressedAbove = std::numeric_limits<int>::max();
        /// When set, the slots in use are no more than this many a second times the usual time: work that is never
        /// answered then comes in no faster than that, however short its fair time.
        double mostTakenPerSecond = 0;
        /// Of work of a zone whose answers are not learned, until one is; 0 for the usual time.
        Seconds firstTime = 0;
        /// Slots held at once by work on the first time.
        int mostOnFirstTime = 0;

        /// A newcomer takes over at once.
        static constexpr Patience none() { return {}; }
    };

    /// Gives the sender, when asked; it points to the caller's callable, which outlives the call.
    class SenderLookup {
    public:
        template <class Identify>
            requires(!std::is_same_v<std::remove_cvref_t<Identify>, SenderLookup>)
        SenderLookup(Identify&& identify) // NOLINT(google-explicit-constructor): stands in for the callable
            : callable(const_cast<void*>(static_cast<const void*>(std::addressof(identify)))),
              call([](void* held) -> Sender { return (*static_cast<std::remove_reference_t<Identify>*>(held))(); }) {}
        Sender operator()() const { return call(callable); }

    private:
        void* callable;
        Sender (*call)(void*);
    };

    /// What the answer of a slot's work tells of the usual time.
    enum class Teaching {
        /// Its zone had no longer time of its own when it came.
        usual,
        /// Nothing was known of its zone: an answer within the usual time tells it, a slower one only the zone's.
        usualIfWithin,
        /// Its zone's own time was longer.
        nothing,
    };

    class Slot;
    /// What a slot's work is told when a newcomer takes the slot: the work ends at its next turn.
    class Holder {
    public:
        bool wasTakenOver() const { return takenOver.load(std::memory_order_acquire); }

    private:
        friend class SenderQuota;
        Holder(Sender owner, Origin from, int wakeUpSignal, Zone of, Teaching tells, bool first, Seconds until)
            : sender(owner),
              origin(from),
              wakeUp(wakeUpSignal),
              zone(of),
              teaching(tells),
              onFirstTime(first),
              deadline(until) {}

        const Sender sender;
        const Origin origin;
        /// An eventfd written when the slot is taken over, or -1.
        const int wakeUp;
        const Zone zone;
        const Teaching teaching;
        /// Its zone's answers were not learned when it came, and it has the first time.
        const bool onFirstTime;
        /// Once it has had its fair time.
        const Seconds deadline;
        std::atomic<bool> takenOver = false;
        std::uint64_t order = 0;
    };

    /// Held for as long as the work lasts.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : owner(std::exchange(other.owner, nullptr)), holder(std::move(other.holder)) {}
        Slot& operator=(Slot&&) = delete;
        ~Slot() { giveBack(); }
        /// Before the work has ended, when the rest of it can no longer be in anyone's way.
        void giveBack() {
            if (owner) std::exchange(owner, nullptr)->giveBack(*holder);
        }
        /// Likewise for work that ended as it should, which took `took` since it began.
        void giveBack(Seconds took) {
            if (owner) std::exchange(owner, nullptr)->giveBack(*holder, took);
        }
        /// The work has lost its slot to a newcomer, and should end.
        bool wasTakenOver() const { return holder && holder->wasTakenOver(); }
        explicit operator bool() const { return holder != nullptr; }

    private:
        friend class SenderQuota;
        Slot(SenderQuota* quota, std::unique_ptr<Holder> held) : owner(quota), holder(std::move(held)) {}

        SenderQuota* owner = nullptr;
        std::unique_ptr<Holder> holder;
    };

    /// `guestShare` slots at most go to guests together, or their part of fewer in use, and at least one: a share of
    /// none would still let a guest take a slot beyond the others.
    SenderQuota(int count, int guestShare, Patience patience = Patience::none(), const Clock& clock = Clock::system());
    /// Half for guests.
    explicit SenderQuota(int count, Patience patience = Patience::none()) : SenderQuota(count, count / 2, patience) {}
    SenderQuota(const SenderQuota&) = delete;
    SenderQuota& operator=(const SenderQuota&) = delete;
    ~SenderQuota();

    /// A slot, or an empty one for a newcomer refused. `identify` gives the sender, and is called only when it
    /// matters. Should the slot be taken over later, `wakeUp` (an eventfd, or -1) is written to. The work's answer
    /// times are learned under `zone`.
    Slot take(Origin origin, SenderLookup identify, int wakeUp = -1, Zone zone = ZoneAnswerTimes::none);

    /// Taken and not yet given back.
    int inUse();

    /// How long work of the zone keeps its slot against a newcomer of the same weight.
    Seconds fairTime(Zone zone = ZoneAnswerTimes::none);

private:
    /// The work of one sender, the longest past its fair time first; among work as far past it, the oldest.
    using Queue = std::map<std::pair<Seconds, std::uint64_t>, Holder*>;

    /// The senders of one origin, and how many slots each holds.
    struct Holders {
        std::map<Sender, Queue> queues;
        std::set<std::pair<std::size_t, Sender>> byCount;

        std::optional<std::pair<std::size_t, Sender>> most(Sender newcomer) const;
        void add(Holder& holder);
        void remove(Holder& holder);
    };

    int slots() const;
    int guestsMost() const;
    int uncontended() const;
    bool takenUnasked(Origin origin, Zone zone) const;
    Holders& holdersOf(Origin origin) { return origin == Origin::guest ? guests : machine; }
    Holders& mostAmongAll(Sender newcomer);

    void learn(const Holder& holder, Seconds took);
    /// Of work of a zone not answered lately.
    Seconds keptFor() const;
    /// How long work of a zone keeps its slot, and what its answer tells.
    struct Kept {
        Seconds time;
        Teaching teaching;
        bool onFirstTime;
    };
    /// Of work of the zone: its own time where that is longer, and then its answers tell nothing of the usual time;
    /// the first time where nothing of it is known.
    Kept keptFor(Zone zone) const;
    std::size_t countOf(const Holders& holders, Sender sender) const;

    bool takeOver(Holders& holders, Sender newcomer, const Holders& own);
    void endOverdue();
    void noteUnanswered(const Holder& holder);
    void end(Holder& holder);
    Slot slotFor(Sender sender, Origin origin, int wakeUp, Zone zone);
    void release(Holder& holder);
    void giveBack(Holder& holder, std::optional<Seconds> took = std::nullopt);

    const int total;
    /// The guests' share of all the slots.
    const int guestsOfAll;
    const Patience patience;
    /// What work usually takes, of zones that have no longer time of their own.
    Seconds usualTime;
    ZoneAnswerTimes zones;
    UnansweredZones unanswered;
    const Clock& clock;
    std::mutex lock;
    int taken = 0;
    int guestsHeld = 0;
    int heldOnFirstTime = 0;
    std::uint64_t takenSoFar = 0;
    Holders machine;
    Holders guests;
};

} // namespace nimbrel
