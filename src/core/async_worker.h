#pragma once

#include "core/memory.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Number of loader threads for a machine with the given number of hardware threads: one fewer,
// at least one (a count of 0 means the platform could not tell).
uint64_t LoaderThreadCount(uint64_t hardwareThreads);

// Fixed-size pool running argument-less callables in first-in, first-out order. Destruction
// lets running callables finish and drops the queued ones unrun. Neither copied nor moved.
class AsyncWorker
{
public:
    using Callable = std::function<void()>;

    explicit AsyncWorker(uint64_t threadCount);
    ~AsyncWorker();
    AsyncWorker(const AsyncWorker&) = delete;
    AsyncWorker& operator=(const AsyncWorker&) = delete;

    // Takes the callable and returns true; once destruction has begun it returns false and the
    // callable stays with the caller, unrun. Any thread may call it.
    [[nodiscard]] bool Enqueue(Callable&& callable);

    // Callables queued or running and not yet finished.
    int32_t GetPendingCount() const;
    // Spins until nothing is queued or running.
    void WaitIdle() const;
    // True once destruction has begun: a long callable may end early.
    bool IsStopping() const { return !running.load(); }
    // The count asked for, or 0 when it was too large or its block could not be had: a pool
    // without threads keeps what it is given and never runs it.
    uint64_t GetThreadCount() const { return threadCount; }

private:
    // Room for one thread handle. The handles are built in the constructor and destroyed, after
    // their join, in the destructor; the block they live in goes with its owner.
    struct ThreadSlot
    {
        alignas(std::thread) unsigned char bytes[sizeof(std::thread)];
        std::thread& Get();
    };

    void Run(uint64_t index);

    MemBlock<ThreadSlot[]> threads;
    uint64_t threadCount = 0;
    std::atomic<bool> running{true};
    std::condition_variable condition;
    std::atomic<int32_t> pendingCount{0};
    std::mutex mutex;
    std::deque<Callable> queue;
};
