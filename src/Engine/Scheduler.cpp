#include "Engine/Scheduler.h"

namespace nimbrel {

void Mailbox::post(Job job) const {
    Job guarded = whileOpen(std::move(job));
    destination->withLock([&](SerialQueue* queue) {
        if (queue) queue->async(std::move(guarded));
    });
}

void Mailbox::postAfter(Seconds delay, Job job) const {
    Job guarded = whileOpen(std::move(job));
    destination->withLock([&](SerialQueue* queue) {
        if (queue) queue->asyncAfter(delay, std::move(guarded));
    });
}

Job Mailbox::whileOpen(Job job) const {
    return [queue = destination, job = std::move(job)] {
        if (queue->value()) job();
    };
}

} // namespace nimbrel
