#pragma once

#include "core/async_worker.h"

#include <functional>

namespace MapEngine
{

// One background thread that runs jobs in the order they were posted: a one-thread pool of the
// application's kind whose jobs may throw. Destruction stops it: a running job finishes, the jobs
// still queued, or posted once destruction has begun, are dropped without running. A job that
// throws is logged and the thread goes on.
// Threads: enqueue from any thread; construction and destruction on the owning thread. A job must
// not destroy its worker.
class AsyncWorker
{
public:
    using Job = std::function<void()>;

    AsyncWorker() = default;
    AsyncWorker(const AsyncWorker&) = delete;
    AsyncWorker& operator=(const AsyncWorker&) = delete;

    void enqueue(Job job);
    // True once destruction has begun: a long job may end early.
    bool isStopping() const;

private:
    ::AsyncWorker pool{1};
};

} // namespace MapEngine
