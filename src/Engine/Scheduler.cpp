#include "Engine/Scheduler.h"

namespace nimbrel {

void Mailbox::post(Job job, Lane lane) const {
    if (lane == Lane::ahead) {
        destination->withLock([&](Destination& to) {
            if (!to.queue) return;
            to.ahead.push_back(std::move(job));
            // Runs it when nothing came in its turn meanwhile, and else finds it gone.
            to.queue->async([box = destination] { runOneAhead(*box); });
        });
        return;
    }
    Job guarded = whileOpen(std::move(job));
    destination->withLock([&](Destination& to) {
        if (to.queue) to.queue->async(std::move(guarded));
    });
}

void Mailbox::postAfter(Seconds delay, Job job) const {
    Job guarded = whileOpen(std::move(job));
    destination->withLock([&](Destination& to) {
        if (to.queue) to.queue->asyncAfter(delay, std::move(guarded));
    });
}

void Mailbox::close() {
    // Dropped out of the lock: a job may hold the last of what posts to this mailbox.
    std::deque<Job> dropped = destination->withLock([](Destination& to) {
        to.queue = nullptr;
        return std::exchange(to.ahead, {});
    });
}

Job Mailbox::whileOpen(Job job) const {
    return [box = destination, job = std::move(job)] {
        runOneAhead(*box);
        if (box->withLock([](const Destination& to) { return to.queue != nullptr; })) job();
    };
}

void Mailbox::runOneAhead(LockedBox<Destination>& box) {
    Job first = box.withLock([](Destination& to) {
        if (!to.queue || to.ahead.empty()) return Job{};
        Job next = std::move(to.ahead.front());
        to.ahead.pop_front();
        return next;
    });
    if (first) first();
}

} // namespace nimbrel
