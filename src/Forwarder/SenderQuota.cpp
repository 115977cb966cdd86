#include "Forwarder/SenderQuota.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace nimbrel {
namespace {

/// The machine's slots taken while most were free, before anyone was asked who sent them.
constexpr Sender notAsked = ~Sender{0} - 1;
/// No sender: asking for the one who holds the most with no newcomer to spare.
constexpr Sender nobody = ~Sender{0};

} // namespace

SenderQuota::SenderQuota(int count, int guestShare, Patience patience, const Clock& clock)
    : total(count),
      guestsOfAll(std::clamp(guestShare, 1, std::max(count, 1))),
      patience(patience),
      usualTime(patience.floor),
      clock(clock) {}

SenderQuota::~SenderQuota() = default;

SenderQuota::Slot SenderQuota::take(Origin origin, SenderLookup identify, int wakeUp, Zone zone) {
    {
        std::lock_guard guard(lock);
        endOverdue();
        if (takenUnasked(origin, zone)) return slotFor(notAsked, origin, wakeUp, zone);
    }
    Sender sender = identify();
    std::lock_guard guard(lock);
    if (takenUnasked(origin, zone)) return slotFor(notAsked, origin, wakeUp, zone);
    if (origin == Origin::guest && guestsHeld >= guestsMost()) {
        if (!takeOver(guests, sender, guests)) return {};
    } else if (taken >= slots()) {
        if (!takeOver(mostAmongAll(sender), sender, holdersOf(origin))) return {};
    }
    return slotFor(sender, origin, wakeUp, zone);
}

int SenderQuota::inUse() {
    std::lock_guard guard(lock);
    return taken;
}

Seconds SenderQuota::fairTime(Zone zone) {
    std::lock_guard guard(lock);
    return keptFor(zone).time;
}

/// The sender who holds the most, but the newcomer only where it holds more than any other. What nobody was asked
/// for came in while the relay was at ease, before the rest, and goes first.
std::optional<std::pair<std::size_t, Sender>> SenderQuota::Holders::most(Sender newcomer) const {
    if (auto unseen = queues.find(notAsked); unseen != queues.end()) return std::pair(unseen->second.size(), notAsked);
    if (byCount.empty()) return std::nullopt;
    auto top = std::prev(byCount.end());
    if (top->second == newcomer && top != byCount.begin() && std::prev(top)->first == top->first) --top;
    return *top;
}

void SenderQuota::Holders::add(Holder& holder) {
    Queue& queue = queues[holder.sender];
    byCount.erase({queue.size(), holder.sender});
    queue.emplace(std::pair(holder.deadline, holder.order), &holder);
    byCount.insert({queue.size(), holder.sender});
}

void SenderQuota::Holders::remove(Holder& holder) {
    auto queue = queues.find(holder.sender);
    byCount.erase({queue->second.size(), holder.sender});
    queue->second.erase(std::pair(holder.deadline, holder.order));
    if (queue->second.empty()) {
        queues.erase(queue);
    } else {
        byCount.insert({queue->second.size(), holder.sender});
    }
}

/// In use now: all of them, or as many as the usual time calls for.
int SenderQuota::slots() const {
    if (patience.mostTakenPerSecond <= 0) return total;
    auto calledFor = static_cast<int>(std::ceil(patience.mostTakenPerSecond * keptFor()));
    return std::clamp(calledFor, 1, std::max(total, 1));
}

int SenderQuota::guestsMost() const {
    return std::clamp(static_cast<int>(static_cast<long long>(guestsOfAll) * slots() / std::max(total, 1)), 1,
                      std::max(slots(), 1));
}

int SenderQuota::uncontended() const {
    return slots() - slots() / 4;
}

/// What nobody was asked for goes first, its oldest first. Work on the first time would stand first among it for
/// that long, and keep every newcomer out while the rest had long had its time; so its sender is asked.
bool SenderQuota::takenUnasked(Origin origin, Zone zone) const {
    return origin == Origin::machine && taken < uncontended() && !keptFor(zone).onFirstTime;
}

SenderQuota::Holders& SenderQuota::mostAmongAll(Sender newcomer) {
    auto ofGuests = guests.most(newcomer);
    auto ofMachine = machine.most(newcomer);
    bool unseen = ofMachine && ofMachine->second == notAsked;
    return ofGuests && !unseen && (!ofMachine || ofGuests->first >= ofMachine->first) ? guests : machine;
}

/// The usual time rises quickly with slower work, and falls slowly. Work of a zone whose own time is longer does not
/// count, nor a zone's first answer that is slower than the usual: were its answers learned, a flood of names that
/// are never answered would keep its slots for as long as that zone's answers take.
void SenderQuota::learn(const Holder& holder, Seconds took) {
    bool teaches =
        holder.teaching == Teaching::usual || (holder.teaching == Teaching::usualIfWithin && took <= keptFor());
    if (teaches) usualTime += (took - usualTime) * (took > usualTime ? 0.5 : 1.0 / 16);
    zones.learn(holder.zone, took);
    unanswered.remove(holder.zone);
}

/// A quarter more than what it usually takes, for answers that come a little late.
Seconds SenderQuota::keptFor() const {
    return std::clamp(usualTime * 1.25, patience.floor, patience.ceiling);
}

SenderQuota::Kept SenderQuota::keptFor(Zone zone) const {
    Seconds usual = keptFor();
    if (const AnswerTimer* timer = zones.find(zone)) {
        Seconds own = timer->patience(patience.floor, patience.ceiling);
        return {.time = std::max(own, usual),
                .teaching = own <= usual ? Teaching::usual : Teaching::nothing,
                .onFirstTime = false};
    }
    if (zone == ZoneAnswerTimes::none) return {.time = usual, .teaching = Teaching::usual, .onFirstTime = false};
    Seconds first = std::clamp(patience.firstTime, patience.floor, patience.ceiling);
    bool onFirstTime = first > usual && heldOnFirstTime < patience.mostOnFirstTime && !unanswered.contains(zone);
    return {.time = onFirstTime ? first : usual, .teaching = Teaching::usualIfWithin, .onFirstTime = onFirstTime};
}

std::size_t SenderQuota::countOf(const Holders& holders, Sender sender) const {
    auto found = holders.queues.find(sender);
    return found == holders.queues.end() ? 0 : found->second.size();
}

/// The work of the sender who holds the most among `holders` that is the longest past its fair time makes way,
/// unless the newcomer, among its `own`, holds as much as half of that and none of it has had its fair time. False
/// when nothing made way.
bool SenderQuota::takeOver(Holders& holders, Sender newcomer, const Holders& own) {
    auto most = holders.most(newcomer);
    if (!most) return false;
    Holder& first = *holders.queues.at(most->second).begin()->second;
    bool muchLighter = countOf(own, newcomer) * 2 < most->first;
    if (!muchLighter && clock.uptime() < first.deadline) return false;
    end(first);
    return true;
}

/// While the slots held are more than the patience allows, the work of whoever holds the most makes way once it has
/// had its fair time, the longest past it first.
void SenderQuota::endOverdue() {
    if (taken <= patience.pressedAbove) return;
    Seconds now = clock.uptime();
    while (taken > patience.pressedAbove) {
        Holders& holders = mostAmongAll(nobody);
        auto most = holders.most(nobody);
        if (!most) return;
        Holder& first = *holders.queues.at(most->second).begin()->second;
        if (now < first.deadline) return;
        end(first);
    }
}

/// Work of a zone that had its first time and found no answer in it: the zone's next work has the usual time, so a
/// flood of its names has it once.
void SenderQuota::noteUnanswered(const Holder& holder) {
    if (holder.onFirstTime && clock.uptime() >= holder.deadline) unanswered.add(holder.zone);
}

/// The work loses its slot, and hears it at its next turn.
void SenderQuota::end(Holder& holder) {
    noteUnanswered(holder);
    release(holder);
    holder.takenOver.store(true, std::memory_order_release);
    if (holder.wakeUp >= 0) {
        std::uint64_t once = 1;
        [[maybe_unused]] auto written = ::write(holder.wakeUp, &once, sizeof once);
    }
}

SenderQuota::Slot SenderQuota::slotFor(Sender sender, Origin origin, int wakeUp, Zone zone) {
    Kept kept = keptFor(zone);
    auto holder = std::unique_ptr<Holder>(
        new Holder(sender, origin, wakeUp, zone, kept.teaching, kept.onFirstTime, clock.uptime() + kept.time));
    holder->order = takenSoFar++;
    holdersOf(origin).add(*holder);
    ++taken;
    if (origin == Origin::guest) ++guestsHeld;
    if (kept.onFirstTime) ++heldOnFirstTime;
    return Slot(this, std::move(holder));
}

void SenderQuota::release(Holder& holder) {
    holdersOf(holder.origin).remove(holder);
    --taken;
    if (holder.origin == Origin::guest) --guestsHeld;
    if (holder.onFirstTime) --heldOnFirstTime;
}

void SenderQuota::giveBack(Holder& holder, std::optional<Seconds> took) {
    std::lock_guard guard(lock);
    took ? learn(holder, *took) : noteUnanswered(holder);
    if (holder.takenOver.load(std::memory_order_relaxed)) return;
    release(holder);
}

} // namespace nimbrel
