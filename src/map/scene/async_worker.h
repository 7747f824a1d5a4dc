#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace MapEngine
{

// One background thread that runs jobs in the order they were posted. Destruction stops it: a
// running job finishes, the jobs still queued are dropped without running. A job that throws is
// logged and the thread goes on.
// Threads: enqueue from any thread; construction and destruction on the owning thread. A job must
// not destroy its worker.
class AsyncWorker
{
public:
    using Job = std::function<void()>;

    AsyncWorker();
    ~AsyncWorker();
    AsyncWorker(const AsyncWorker&) = delete;
    AsyncWorker& operator=(const AsyncWorker&) = delete;

    void enqueue(Job job);
    // True once destruction has begun: a long job may end early.
    bool isStopping();

private:
    void run();

    std::thread thread;
    bool running = true;
    bool drainOnStop = false;
    std::condition_variable condition;
    std::mutex mutex;
    std::deque<Job> queue;
};

} // namespace MapEngine
