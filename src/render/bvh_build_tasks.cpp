#include "render/bvh_build_tasks.h"

#include <utility>

// A pool without threads (it could not start them) would keep its tasks for ever.
BvhBuildTasks::BvhBuildTasks(AsyncWorker* pool) : pool(pool && pool->GetThreadCount() > 0 ? pool : nullptr) {}

BvhBuildTasks::~BvhBuildTasks() { Wait(); }

void BvhBuildTasks::Run(std::function<void()> task)
{
    if (!pool)
    {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++pending;
    }
    AsyncWorker::Callable wrapper = [this, task = std::move(task)]() {
        task();
        Finish();
    };
    // A refused callable stays with the caller.
    if (!pool->Enqueue(std::move(wrapper)))
        wrapper();
}

void BvhBuildTasks::Finish()
{
    // Notified under the lock: the waiter may destroy the group as soon as it sees zero.
    std::lock_guard<std::mutex> lock(mutex);
    if (--pending == 0)
        finished.notify_all();
}

void BvhBuildTasks::Wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this] { return pending == 0; });
}

int32_t BvhBuildTasks::ThreadCount() const { return pool ? static_cast<int32_t>(pool->GetThreadCount()) : 1; }
