#include "core/async_worker.h"

#include "core/log.h"
#include "core/memory.h"

#include <limits>
#include <new>

uint64_t LoaderThreadCount(uint64_t hardwareThreads) { return hardwareThreads > 2 ? hardwareThreads - 1 : 1; }

std::thread& AsyncWorker::ThreadSlot::Get() { return *std::launder(reinterpret_cast<std::thread*>(bytes)); }

AsyncWorker::AsyncWorker(uint64_t count)
{
    if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) / sizeof(ThreadSlot))
    {
        LOG_ERROR("Thread pool of %llu threads is too large\n", static_cast<unsigned long long>(count));
        return;
    }
    threads = MemNewArray<ThreadSlot>(static_cast<int64_t>(count));
    if (!threads)
    {
        LOG_ERROR("Out of memory for a thread pool of %llu threads\n", static_cast<unsigned long long>(count));
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
    {
        new (threads[i].bytes) std::thread(&AsyncWorker::Run, this, i);
        threadCount = i + 1;
    }
}

AsyncWorker::~AsyncWorker()
{
    {
        // Cleared under the mutex so that no thread can test the flag, miss the wake-up and sleep.
        std::lock_guard<std::mutex> lock(mutex);
        running.store(false);
    }
    condition.notify_all();
    for (uint64_t i = 0; i < threadCount; ++i)
    {
        std::thread& thread = threads[i].Get();
        thread.join();
        thread.~thread();
    }
    // The block goes with its owner, the queue with its callables, none of them run.
}

bool AsyncWorker::Enqueue(Callable&& callable)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Tested under the mutex: nothing is queued after the threads were told to stop.
        if (!running.load())
            return false;
        pendingCount.fetch_add(1);
        queue.push_back(std::move(callable));
    }
    condition.notify_one();
    return true;
}

int32_t AsyncWorker::GetPendingCount() const { return pendingCount.load(); }

void AsyncWorker::WaitIdle() const
{
    while (pendingCount.load() != 0)
        std::this_thread::yield();
}

void AsyncWorker::Run(uint64_t)
{
    for (;;)
    {
        Callable callable;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return !running.load() || !queue.empty(); });
            // A stopping pool does not drain its queue.
            if (!running.load())
                return;
            callable = std::move(queue.front());
            queue.pop_front();
        }
        callable();
        pendingCount.fetch_sub(1);
    }
}
