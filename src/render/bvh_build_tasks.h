#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class AsyncWorker;

// Tasks of one build handed to a pool, and the wait for all of them. The tasks of a build never
// wait themselves (a task that needs more work done hands it on with Run and returns), so they
// finish on any pool with a free thread; only the thread that called Wait blocks. That thread must
// not be one of the pool's: the scene build runs on a tile-loader thread and therefore builds on a
// pool of its own rather than on the loader's, whose threads may all be waiting scene builds.
class BvhBuildTasks
{
public:
    // Without a pool (null) every task runs on the calling thread, inside Run.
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
