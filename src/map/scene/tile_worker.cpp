/*
 * Runs tile tasks on a group of threads that share one task vector, one mutex and one condition
 * variable. A task enters through enqueue and waits until startProcessing has been called; a
 * thread then takes the best ranked one out under the lock and builds it with the lock released. A
 * scene reaches the threads separately: setScene leaves a new styler in each thread's slot, and a
 * thread takes tasks only once it has adopted one. Stopping is final, as nothing sets the running
 * flag again.
 */
#include "map/scene/tile_worker.h"

#include "core/log.h"
#include "map/engine/platform.h"
#include "map/scene/tile_styler.h"
#include "map/scene/tile_task.h"

#include <algorithm>
#include <exception>

namespace MapEngine
{

bool ranksBefore(const TileTask& a, const TileTask& b)
{
    const bool aProxy = a.isProxy();
    const bool bProxy = b.isProxy();
    if (aProxy != bProxy)
        return !aProxy;
    // Within one source, generation 3 with priority 9 goes before generation 4 with priority 1.
    // Between different sources generations are not compared.
    if (a.getSourceId() == b.getSourceId() && a.getSourceGeneration() != b.getSourceGeneration())
        return a.getSourceGeneration() < b.getSourceGeneration();
    return a.getPriority() < b.getPriority();
}

TileWorker::TileWorker(Platform& platform, int threadCount) : platform(platform)
{
    for (int i = 0; i < threadCount; ++i)
    {
        // Held by pointer, so the reference the thread keeps stays valid when the vector grows.
        auto worker = std::make_unique<Worker>();
        Worker& record = *worker;
        // The record is in the list before its thread can look at the pool.
        {
            std::lock_guard<std::mutex> lock(mutex);
            workers.push_back(std::move(worker));
        }
        record.thread = std::thread([this, &record] { run(record); });
    }
}

TileWorker::~TileWorker() { stop(); }

void TileWorker::enqueue(std::shared_ptr<TileTask> task)
{
    if (!task || task->isCancelled())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    // The running check comes first, so a stopped pool does not mark the task as queued.
    if (!running || !task->markQueued())
        return;
    queue.push_back(std::move(task));
    lock.unlock();
    condition.notify_all();
}

void TileWorker::startProcessing()
{
    std::unique_lock<std::mutex> lock(mutex);
    processing = true;
    // With an empty queue there is nobody to wake: the next enqueue notifies.
    const bool wake = running && !queue.empty();
    lock.unlock();
    if (wake)
        condition.notify_all();
}

void TileWorker::setScene(Scene& scene)
{
    // Stylers that no thread adopted are destroyed when this goes out of scope, after the lock is
    // released.
    std::vector<std::unique_ptr<TileStyler>> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& worker : workers)
        {
            replaced.push_back(std::move(worker->pendingStyler));
            worker->pendingStyler = std::make_unique<TileStyler>(scene);
        }
    }
    condition.notify_all();
}

void TileWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a thread about to wait cannot miss the change. The joins below
        // run without the lock, which the threads need in order to leave.
        running = false;
    }
    condition.notify_all();
    for (auto& worker : workers)
        if (worker->thread.joinable())
            worker->thread.join();
    std::vector<std::shared_ptr<TileTask>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(queue);
    }
}

size_t TileWorker::queuedCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

size_t TileWorker::pickTask() const
{
    size_t best = queue.size();
    // Only a strictly better task replaces the best one. With priorities 4, 2, 2 and all else
    // equal, the result is index 1.
    for (size_t i = 0; i < queue.size(); ++i)
        if (best == queue.size() || ranksBefore(*queue[i], *queue[best]))
            best = i;
    return best;
}

void TileWorker::run(Worker& worker)
{
    std::unique_ptr<TileStyler> styler;
    while (true)
    {
        std::shared_ptr<TileTask> task;
        std::unique_ptr<TileStyler> previous;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&] { return !running || worker.pendingStyler || (processing && !queue.empty()); });
            if (worker.pendingStyler)
            {
                previous = std::move(styler);
                styler = std::move(worker.pendingStyler);
                // A scene whose document it cannot take up still gets its builders (logged there).
                styler->setScene();
            }
            if (!running)
                break;
            // A styler may arrive before startProcessing; the thread keeps it and waits on.
            if (!styler || !processing)
                continue;
            queue.erase(std::remove_if(queue.begin(), queue.end(),
                                       [](const std::shared_ptr<TileTask>& queued) { return queued->isCancelled(); }),
                        queue.end());
            if (queue.empty())
                continue;
            const size_t best = pickTask();
            task = std::move(queue[best]);
            // Erasing in place keeps the arrival order, which decides between equals.
            queue.erase(queue.begin() + std::ptrdiff_t(best));
        }
        // The styler replaced above and the task are released outside the lock.
        previous.reset();
        // The task may have been cancelled since it left the queue.
        if (!task->isCancelled())
        {
            try
            {
                task->process(*styler);
            }
            catch (const std::exception& e)
            {
                LOG_ERROR("Tile %d %d %d could not be built: %s\n", task->getId().x, task->getId().y,
                          int(task->getId().z), e.what());
                task->cancel();
            }
            catch (...)
            {
                LOG_ERROR("Tile %d %d %d could not be built\n", task->getId().x, task->getId().y, int(task->getId().z));
                task->cancel();
            }
            // Requested after failed builds too.
            platform.requestRender();
        }
        task.reset();
    }
}

} // namespace MapEngine
