#include "map/scene/async_worker.h"

#include "core/log.h"

#include <exception>
#include <utility>

namespace MapEngine
{

AsyncWorker::AsyncWorker() { thread = std::thread(&AsyncWorker::run, this); }

AsyncWorker::~AsyncWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }
    condition.notify_all();
    thread.join();
}

void AsyncWorker::enqueue(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(job));
    }
    condition.notify_one();
}

bool AsyncWorker::isStopping()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !running;
}

void AsyncWorker::run()
{
    while (true)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return !running || !queue.empty(); });
            if (!running && (!drainOnStop || queue.empty()))
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        // An exception must not leave the thread.
        try
        {
            job();
        }
        catch (const std::exception& error)
        {
            LOG_ERROR("A map background job failed: %s\n", error.what());
        }
        catch (...)
        {
            LOG_ERROR("A map background job failed\n");
        }
    }
}

} // namespace MapEngine
