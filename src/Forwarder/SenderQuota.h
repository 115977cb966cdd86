#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "Base/Clock.h"
#include "Forwarder/SenderIdentity.h"

namespace nimbrel {

/// A fair-share quota of work in flight: a fixed number of slots, shared between senders. Once every slot is taken, a
/// newcomer takes the slot of the oldest work of the sender who holds the most, and that work ends as if its time had
/// run out. Nobody is turned away: a sender who holds few slots never has to give one up, however many senders a flood
/// comes from, and a flooder's newest queries push out its own oldest. Among the queries of one sender, such as the
/// machine's own resolver asking for everyone, the oldest go first, so a fresh one that is answered at once still gets
/// through.
///
/// Guests of a shared network may hold no more than their share together: beyond it a guest's newcomer takes the
/// slot of another guest's work, and the machine's own users keep the rest.
///
/// Finding out who sent something costs a system call, which an idle relay should not pay for every query. So the
/// machine's first three quarters of the slots are taken without asking; such work came in while the relay was at
/// ease, before the rest, and gives way first.
///
/// Work may be given a fair time. A newcomer then takes another slot of its own sender, or of one that holds no more
/// than twice as much, only once that slot's work has waited longer than the work usually takes; else it is refused.
/// A sender that holds much less than another still takes that one's oldest at once. One sender that asks for
/// everyone, such as the machine's own resolver, so keeps each query for as long as an answer takes, however fast it
/// asks.
///
/// While more than a given number of slots are held, the work of the sender who holds the most that has had its fair
/// time ends, oldest first, without waiting for a newcomer to need the slot: work that is never answered then lasts
/// about its fair time however many slots there are, and whoever sends it has no more of it outstanding than its
/// rate allows in that time. Work within its fair time is never ended so.
///
/// A slot taken by work that is never answered comes free again after the fair time, so the slots bound how fast such
/// work comes in. Where the timing says so, the slots in use follow the fair time, up to their number: as many as a
/// given rate fills in it. A short fair time then lets such work in no faster than a long one, and a long one still
/// has room for a flood's newcomers, the sender's fresh queries among them. The guests' share follows in proportion.
class SenderQuota {
public:
    using Origin = SenderOrigin;

    /// How long work may keep its slot against a newcomer of the same weight.
    struct Patience {
        /// What the work usually takes is learned; before anything is learned, it is `floor`.
        Seconds floor = 0;
        Seconds ceiling = 0;
        /// Beyond this many slots held, work that has had its fair time ends.
        int pressedAbove = std::numeric_limits<int>::max();
        /// When set, the slots in use are no more than this many a second times the fair time: work that is never
        /// answered then comes in no faster than that, however short its fair time.
        double mostTakenPerSecond = 0;

        /// A newcomer takes over at once.
        static constexpr Patience none() { return {}; }
    };

    class Slot;
    /// What a slot's work is told when a newcomer takes the slot: the work ends at its next turn.
    class Holder {
    public:
        bool wasTakenOver() const { return takenOver.load(std::memory_order_acquire); }

    private:
        friend class SenderQuota;
        Holder(Sender owner, Origin from, int wakeUpSignal, Seconds now)
            : sender(owner), origin(from), wakeUp(wakeUpSignal), since(now) {}

        const Sender sender;
        const Origin origin;
        /// An eventfd written when the slot is taken over, or -1.
        const int wakeUp;
        const Seconds since;
        std::atomic<bool> takenOver = false;
        std::list<Holder*>::iterator position;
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
    SenderQuota(int count, int guestShare, Patience patience = Patience::none(), const Clock& clock = Clock::system())
        : total(count),
          guestsOfAll(std::clamp(guestShare, 1, std::max(count, 1))),
          patience(patience),
          usualTime(patience.floor),
          clock(clock) {}
    /// Half for guests.
    explicit SenderQuota(int count, Patience patience = Patience::none()) : SenderQuota(count, count / 2, patience) {}

    /// A slot, or an empty one for a newcomer refused. `identify` gives the sender, and is called only when it
    /// matters. Should the slot be taken over later, `wakeUp` (an eventfd, or -1) is written to.
    template <class Identify>
    Slot take(Origin origin, Identify&& identify, int wakeUp = -1) {
        {
            std::lock_guard guard(lock);
            endOverdue();
            if (origin == Origin::machine && taken < uncontended()) return slotFor(notAsked, origin, wakeUp);
        }
        Sender sender = identify();
        std::lock_guard guard(lock);
        if (origin == Origin::machine && taken < uncontended()) return slotFor(notAsked, origin, wakeUp);
        if (origin == Origin::guest && guestsHeld >= guestsMost()) {
            if (!takeOver(guests, sender, guests)) return {};
        } else if (taken >= slots()) {
            if (!takeOver(mostAmongAll(sender), sender, holdersOf(origin))) return {};
        }
        return slotFor(sender, origin, wakeUp);
    }

    /// Taken and not yet given back.
    int inUse() {
        std::lock_guard guard(lock);
        return taken;
    }

    /// How long work keeps its slot against a newcomer of the same weight.
    Seconds fairTime() {
        std::lock_guard guard(lock);
        return keptFor();
    }

private:
    /// The machine's slots taken while most were free, before anyone was asked who sent them.
    static constexpr Sender notAsked = ~Sender{0} - 1;
    /// No sender: asking for the one who holds the most with no newcomer to spare.
    static constexpr Sender nobody = ~Sender{0};

    /// The senders of one origin, and how many slots each holds.
    struct Holders {
        std::map<Sender, std::list<Holder*>> oldestFirst;
        std::set<std::pair<std::size_t, Sender>> byCount;

        /// The sender who holds the most, but the newcomer only where it holds more than any other. What nobody was
        /// asked for came in while the relay was at ease, before the rest, and goes first.
        std::optional<std::pair<std::size_t, Sender>> most(Sender newcomer) const {
            if (auto unseen = oldestFirst.find(notAsked); unseen != oldestFirst.end()) {
                return std::pair(unseen->second.size(), notAsked);
            }
            if (byCount.empty()) return std::nullopt;
            auto top = std::prev(byCount.end());
            if (top->second == newcomer && top != byCount.begin() && std::prev(top)->first == top->first) --top;
            return *top;
        }
        void add(Holder& holder) {
            std::list<Holder*>& queue = oldestFirst[holder.sender];
            byCount.erase({queue.size(), holder.sender});
            holder.position = queue.insert(queue.end(), &holder);
            byCount.insert({queue.size(), holder.sender});
        }
        void remove(Holder& holder) {
            auto queue = oldestFirst.find(holder.sender);
            byCount.erase({queue->second.size(), holder.sender});
            queue->second.erase(holder.position);
            if (queue->second.empty()) {
                oldestFirst.erase(queue);
            } else {
                byCount.insert({queue->second.size(), holder.sender});
            }
        }
    };

    /// In use now: all of them, or as many as the fair time calls for.
    int slots() const {
        if (patience.mostTakenPerSecond <= 0) return total;
        auto calledFor = static_cast<int>(std::ceil(patience.mostTakenPerSecond * keptFor()));
        return std::clamp(calledFor, 1, std::max(total, 1));
    }
    int guestsMost() const {
        return std::clamp(static_cast<int>(static_cast<long long>(guestsOfAll) * slots() / std::max(total, 1)), 1,
                          std::max(slots(), 1));
    }
    int uncontended() const { return slots() - slots() / 4; }

    Holders& holdersOf(Origin origin) { return origin == Origin::guest ? guests : machine; }

    Holders& mostAmongAll(Sender newcomer) {
        auto ofGuests = guests.most(newcomer);
        auto ofMachine = machine.most(newcomer);
        bool unseen = ofMachine && ofMachine->second == notAsked;
        return ofGuests && !unseen && (!ofMachine || ofGuests->first >= ofMachine->first) ? guests : machine;
    }

    /// What work usually takes rises quickly with slower work, and falls slowly.
    void learn(Seconds took) { usualTime += (took - usualTime) * (took > usualTime ? 0.5 : 1.0 / 16); }

    /// A quarter more than what it usually takes, for answers that come a little late.
    Seconds keptFor() const { return std::clamp(usualTime * 1.25, patience.floor, patience.ceiling); }

    std::size_t countOf(const Holders& holders, Sender sender) const {
        auto found = holders.oldestFirst.find(sender);
        return found == holders.oldestFirst.end() ? 0 : found->second.size();
    }

    /// The oldest work of the sender who holds the most among `holders` makes way, unless the newcomer, among its
    /// `own`, holds as much as half of that and the work has not had its fair time. False when nothing made way.
    bool takeOver(Holders& holders, Sender newcomer, const Holders& own) {
        auto most = holders.most(newcomer);
        if (!most) return false;
        Holder& oldest = *holders.oldestFirst.at(most->second).front();
        bool muchLighter = countOf(own, newcomer) * 2 < most->first;
        if (!muchLighter && clock.uptime() - oldest.since < keptFor()) return false;
        end(oldest);
        return true;
    }

    /// While the slots held are more than the patience allows, the oldest work of whoever holds the most makes way
    /// once it has had its fair time.
    void endOverdue() {
        if (taken <= patience.pressedAbove) return;
        Seconds now = clock.uptime();
        while (taken > patience.pressedAbove) {
            Holders& holders = mostAmongAll(nobody);
            auto most = holders.most(nobody);
            if (!most) return;
            Holder& oldest = *holders.oldestFirst.at(most->second).front();
            if (now - oldest.since < keptFor()) return;
            end(oldest);
        }
    }

    /// The work loses its slot, and hears it at its next turn.
    void end(Holder& holder) {
        release(holder);
        holder.takenOver.store(true, std::memory_order_release);
        if (holder.wakeUp >= 0) {
            std::uint64_t once = 1;
            [[maybe_unused]] auto written = ::write(holder.wakeUp, &once, sizeof once);
        }
    }

    Slot slotFor(Sender sender, Origin origin, int wakeUp) {
        auto holder = std::unique_ptr<Holder>(new Holder(sender, origin, wakeUp, clock.uptime()));
        holdersOf(origin).add(*holder);
        ++taken;
        if (origin == Origin::guest) ++guestsHeld;
        return Slot(this, std::move(holder));
    }

    void release(Holder& holder) {
        holdersOf(holder.origin).remove(holder);
        --taken;
        if (holder.origin == Origin::guest) --guestsHeld;
    }

    void giveBack(Holder& holder, std::optional<Seconds> took = std::nullopt) {
        std::lock_guard guard(lock);
        if (took) learn(*took);
        if (holder.takenOver.load(std::memory_order_relaxed)) return;
        release(holder);
    }

    const int total;
    /// The guests' share of all the slots.
    const int guestsOfAll;
    const Patience patience;
    Seconds usualTime;
    const Clock& clock;
    std::mutex lock;
    int taken = 0;
    int guestsHeld = 0;
    Holders machine;
    Holders guests;
};

} // namespace nimbrel
