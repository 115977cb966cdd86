#include "IPC/DaemonLineBudget.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nimbrel {

struct DaemonLineBudget::Room {
    std::mutex lock;
    std::condition_variable freed;
    std::size_t left;
};

DaemonLineBudget::DaemonLineBudget(std::size_t bytes) : room(std::make_shared<Room>()) {
    room->left = bytes;
}

DaemonLineBudget::Share DaemonLineBudget::take(std::size_t bytes, Seconds patience) {
    std::unique_lock held(room->lock);
    if (!room->freed.wait_for(held, std::chrono::duration<double>(patience), [&] { return room->left >= bytes; })) {
        return nullptr;
    }
    room->left -= bytes;
    return Share(static_cast<const void*>(room.get()), [kept = room, bytes](const void*) {
        std::scoped_lock giving(kept->lock);
        kept->left += bytes;
        kept->freed.notify_all();
    });
}

} // namespace nimbrel
