#pragma once

#include <functional>
#include <memory>

#include "Base/LockedBox.h"
#include "Engine/EngineContext.h"
#include "IPC/EngineSnapshot.h"

namespace nimbrel {

/// Hands the engine's state to the threads that answer the application, so that they never wait for the queue.
class SnapshotPublisher {
public:
    SnapshotPublisher(EngineContext& context, std::string helperVersion);

    /// Called by every operation that changed something a snapshot shows.
    void publish();
    /// From any thread.
    std::shared_ptr<const EngineSnapshot> published() const { return latest.value(); }

    const std::string version;
    /// Called on the queue with each published snapshot.
    std::function<void(const EngineSnapshot&)> snapshotObserver;

private:
    EngineSnapshot buildSnapshot() const;

    EngineContext& engine;
    LockedBox<std::shared_ptr<const EngineSnapshot>> latest;
};

} // namespace nimbrel
