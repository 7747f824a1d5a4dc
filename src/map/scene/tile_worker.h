#pragma once

#include "map/scene/tile_task_queue.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace MapEngine
{

class Platform;
class Scene;
class TileStyler;

// The pool of tile-building threads. Each thread takes the most urgent queued task (non-proxy
// before proxy, an older generation of the same source first, then the smaller priority, the
// earlier queued among equals) and builds it with a styler of its own, so building takes no lock.
//
// Threads: enqueue from any thread; startProcessing, setScene, stop and destruction on the main
// thread. One mutex guards the flags, the queue and the pending stylers. A task is queued at most
// once in its life (TileTask::markQueued), so no two threads ever build it. An exception out of a
// build is caught on the worker: it is logged and the task ends cancelled.
// Bounds: the queue holds each task once; destruction joins the threads after their current
// builds and releases the queued tasks unbuilt.
class TileWorker : public TileTaskQueue
{
public:
    TileWorker(Platform& platform, int threadCount);
    ~TileWorker() override;
    TileWorker(const TileWorker&) = delete;
    TileWorker& operator=(const TileWorker&) = delete;

    // Dropped when the pool has stopped, the task is cancelled or it was queued before.
    void enqueue(std::shared_ptr<TileTask> task) override;
    void startProcessing();
    // A new styler for every thread, adopted before its next task; the scene must outlive the
    // pool's use of it (its destructor destroys the pool first).
    void setScene(Scene& scene);
    void stop();

    size_t queuedCount() const;
    size_t threadCount() const { return workers.size(); }

private:
    struct Worker
    {
        std::thread thread;
        std::unique_ptr<TileStyler> pendingStyler;
    };

    void run(Worker& worker);
    // Under the mutex: the index of the task to build next, or queue.size() for none.
    size_t pickTask() const;

    bool running = true;
    bool processing = false;
    std::vector<std::unique_ptr<Worker>> workers;
    std::condition_variable condition;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<TileTask>> queue;
    Platform& platform;
};

// Whether task a is built before task b.
bool ranksBefore(const TileTask& a, const TileTask& b);

} // namespace MapEngine
