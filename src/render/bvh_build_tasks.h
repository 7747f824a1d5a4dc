#pragma once

#include "core/async_worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Tasks of one build handed to a pool, and the wait for all of them. The tasks of a build never
// wait for other tasks (a task that needs more work done hands it on with Run and returns), so
// they finish on any pool with a free thread; only the thread that called Wait blocks. That
// thread must not be one of the pool's: the scene build runs on a tile-loader thread and
// therefore builds on a pool of its own rather than on the loader's, whose threads may all be
// scene builds waiting.
class BvhBuildTasks
{
public:
    // Without a pool (null, or one without threads) every task runs on the calling thread, inside Run.
    explicit BvhBuildTasks(AsyncWorker* pool);
    ~BvhBuildTasks(); // waits
    BvhBuildTasks(const BvhBuildTasks&) = delete;
    BvhBuildTasks& operator=(const BvhBuildTasks&) = delete;

    // Any thread, also from inside a task of this group. A pool that refuses the task (it is
    // stopping) leaves it to the calling thread.
    void Run(std::function<void()> task);
    // Blocks until every task given to Run has returned.
    void Wait();
    // Threads the tasks may spread over: the pool's, at least one.
    int32_t ThreadCount() const;
    AsyncWorker* Pool() const { return pool; }

private:
    void Finish();

    AsyncWorker* pool = nullptr;
    std::mutex mutex;
    std::condition_variable finished;
    int64_t pending = 0;
};

// Fewer items than this make no chunk of their own: below it a chunk's work is less than handing
// it to a thread.
constexpr int32_t kMinBuildChunk = 1024;

// Chunks to cut count items into for that many threads.
inline int32_t BuildChunkCount(int64_t count, int32_t threads)
{
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(count / kMinBuildChunk, 4 * int64_t{threads})));
}

// First item of chunk c of `chunks` equal parts of [start, start + count).
inline int32_t BuildChunkBegin(int32_t start, int32_t count, int32_t chunks, int32_t c)
{
    return start + static_cast<int32_t>(static_cast<int64_t>(count) * c / chunks);
}

// Runs body(c) for every chunk c: the calling thread and up to one task per pool thread take
// chunks in turn until none is left, so a thread that starts late or is held up leaves its share
// to the others. Returns when every chunk has run (without a pool, all on the calling thread);
// a task that starts after that finds nothing left and touches nothing of the call. Results kept
// per chunk and combined in chunk order come out as one pass in order would give them.
template <typename Body>
void ForBuildChunks(AsyncWorker* pool, int32_t chunks, const Body& body)
{
    if (!pool || chunks < 2)
    {
        for (int32_t c = 0; c < chunks; ++c)
            body(c);
        return;
    }
    struct Progress
    {
        std::atomic<int32_t> next{0};
        std::atomic<int32_t> done{0};
        std::mutex mutex;
        std::condition_variable finished;
    };
    auto progress = std::make_shared<Progress>();
    const Body* work = &body;
    auto take = [progress, work, chunks] {
        for (int32_t c = progress->next.fetch_add(1); c < chunks; c = progress->next.fetch_add(1))
        {
            (*work)(c);
            if (progress->done.fetch_add(1) + 1 == chunks)
            {
                std::lock_guard<std::mutex> lock(progress->mutex);
                progress->finished.notify_all();
            }
        }
    };
    const int64_t helpers = std::min<int64_t>(chunks - 1, static_cast<int64_t>(pool->GetThreadCount()));
    for (int64_t i = 0; i < helpers; ++i)
    {
        AsyncWorker::Callable task = take;
        if (!pool->Enqueue(std::move(task)))
            break;
    }
    take();
    std::unique_lock<std::mutex> lock(progress->mutex);
    progress->finished.wait(lock, [&] { return progress->done.load() == chunks; });
}
