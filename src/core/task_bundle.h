#pragma once

#include "core/async_worker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A graph of argument-less tasks with prerequisites, stepped on the main thread. Workers touch
// only the callable of the task they run and its done flag; everything else, and every callback,
// belongs to the stepping thread. A bundle lives at one address from Create to Release.
class TaskBundle
{
public:
    using Callable = std::function<void()>;

    struct TaskFlags
    {
        bool started = false;          // stepping thread only
        std::atomic<bool> done{false}; // set by the worker after the callable returned
    };

    static TaskBundle* Create();
    // Destroys the callbacks and the remaining tasks without running any of them.
    static void Release(TaskBundle* bundle);

    TaskBundle(const TaskBundle&) = delete;
    TaskBundle& operator=(const TaskBundle&) = delete;

    // Ids start at 1 and increase.
    uint32_t AddTask(Callable&& task);
    // Each prerequisite is listed once and names a task of this bundle; a duplicate or an
    // unknown id keeps the task from ever starting.
    void AddDependency(uint32_t task, uint32_t prerequisite);
    void SetOnComplete(const Callable& callback);
    void SetOnDiscard(const Callable& callback);

    // One step of the running bundle: queues the ready tasks, retires the finished ones and runs
    // the completion callback once the last one is retired.
    void Update(AsyncWorker& worker);
    // One step of a replaced bundle: starts nothing; true once no started task is left and the
    // discard callback has run.
    bool UpdateDiscarded();

    float GetProgress() const;
    // Ids of the remaining tasks in an order that respects the prerequisites; ids on a cycle are
    // left out.
    std::vector<uint32_t> TopologicalOrder() const;

    uint32_t doneCount = 0;
    uint32_t lastId = 0;
    std::map<uint32_t, Callable> tasks;
    std::map<uint32_t, std::vector<uint32_t>> prerequisites;
    std::map<uint32_t, TaskFlags> flags;
    Callable onComplete;
    Callable onDiscard;

private:
    TaskBundle() = default;
    ~TaskBundle() = default;
};

// Runs the current bundle on its pool and keeps replaced bundles until their started tasks have
// ended. Every method is called on the main thread. Owns every bundle it holds.
class TaskBundleExecutor
{
public:
    explicit TaskBundleExecutor(uint64_t threadCount);
    TaskBundleExecutor(const TaskBundleExecutor&) = delete;
    TaskBundleExecutor& operator=(const TaskBundleExecutor&) = delete;

    void Replace(TaskBundle* bundle);
    void Update();
    float GetProgress() const;

    struct BundleRelease
    {
        void operator()(TaskBundle* bundle) const { TaskBundle::Release(bundle); }
    };
    using BundlePointer = std::unique_ptr<TaskBundle, BundleRelease>;

    // Declared before the pool so that tear-down stops the pool (running tasks finish, queued
    // ones are dropped) before any bundle, and the callables the workers hold, is released.
    BundlePointer current;
    std::vector<BundlePointer> superseded;
    AsyncWorker worker;
};
