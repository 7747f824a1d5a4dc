#include "core/task_bundle.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Bounded wait until the pool has finished everything handed to it (done flags are set before
// the pending count drops).
bool WaitForPending(const AsyncWorker& pool, int32_t count)
{
    auto deadline = std::chrono::steady_clock::now() + kGateTimeout;
    while (pool.GetPendingCount() != count)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

// Each dependency edge costs a step; the completion callback runs once, in the step that
// retires the last task, on the stepping thread.
TEST(TaskBundle, ChainRunsAfterPrerequisitesAndCompletesOnce)
{
    AsyncWorker pool(4);
    TaskBundle* bundle = TaskBundle::Create();
    std::atomic<int> step{0};
    std::atomic<int> startStep[3] = {};
    std::atomic<int> finishedCount{0};
    std::atomic<int> finishedBefore[3] = {};

    uint32_t ids[3];
    for (int i = 0; i < 3; ++i)
    {
        ids[i] = bundle->AddTask([&, i] {
            startStep[i] = step.load();
            finishedBefore[i] = finishedCount.load();
            ++finishedCount;
        });
    }
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[2], 3u);
    bundle->AddDependency(ids[1], ids[0]);
    bundle->AddDependency(ids[2], ids[1]);

    int completions = 0;
    int completionStep = 0;
    std::thread::id completionThread;
    bundle->SetOnComplete([&] {
        ++completions;
        completionStep = step;
        completionThread = std::this_thread::get_id();
    });

    int emptyFromStep = 0;
    for (int s = 1; s <= 8; ++s)
    {
        step = s;
        bundle->Update(pool);
        if (bundle->tasks.empty() && emptyFromStep == 0)
            emptyFromStep = s;
        ASSERT_TRUE(WaitForPending(pool, 0));
    }

    EXPECT_EQ(startStep[0], 1);
    EXPECT_GE(startStep[1], 2);
    EXPECT_GE(startStep[2], 3);
    EXPECT_GT(startStep[2], startStep[1]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(finishedBefore[i], i);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completionStep, emptyFromStep);
    EXPECT_EQ(completionThread, std::this_thread::get_id());
    EXPECT_EQ(bundle->doneCount, 3u);
    EXPECT_EQ(bundle->flags.size(), 3u);
    EXPECT_TRUE(bundle->prerequisites.empty());
    TaskBundle::Release(bundle);
}

// A prerequisite listed twice, or one that names no task, keeps the task from ever starting.
TEST(TaskBundle, BadPrerequisitesBlockForever)
{
    AsyncWorker pool(2);
    TaskBundle* bundle = TaskBundle::Create();
    std::atomic<int> ran[3] = {};
    uint32_t a = bundle->AddTask([&] { ++ran[0]; });
    uint32_t b = bundle->AddTask([&] { ++ran[1]; });
    uint32_t c = bundle->AddTask([&] { ++ran[2]; });
    bundle->AddDependency(b, a);
    bundle->AddDependency(b, a);
    bundle->AddDependency(c, 99);
    bool completed = false;
    bundle->SetOnComplete([&] { completed = true; });

    for (int s = 0; s < 6; ++s)
    {
        bundle->Update(pool);
        ASSERT_TRUE(WaitForPending(pool, 0));
    }
    EXPECT_EQ(ran[0], 1);
    EXPECT_EQ(ran[1], 0);
    EXPECT_EQ(ran[2], 0);
    EXPECT_FALSE(completed);
    EXPECT_EQ(bundle->prerequisites[b], std::vector<uint32_t>{a});
    EXPECT_FLOAT_EQ(bundle->GetProgress(), 1.0f / 3.0f);
    TaskBundle::Release(bundle);
}

TEST(TaskBundle, TopologicalOrderLeavesCyclesOut)
{
    TaskBundle* bundle = TaskBundle::Create();
    for (int i = 0; i < 5; ++i)
        bundle->AddTask([] {});
    bundle->AddDependency(2, 1);
    bundle->AddDependency(3, 1);
    bundle->AddDependency(4, 2);
    bundle->AddDependency(4, 3);
    bundle->AddDependency(5, 5);
    EXPECT_EQ(bundle->TopologicalOrder(), (std::vector<uint32_t>{1, 3, 2, 4}));
    TaskBundle::Release(bundle);
}

TEST(TaskBundleExecutor, ProgressOfTwoTasks)
{
    TaskBundleExecutor executor(2);
    EXPECT_FLOAT_EQ(executor.GetProgress(), 1.0f);

    Gate first;
    Gate second;
    int completions = 0;
    TaskBundle* bundle = TaskBundle::Create();
    bundle->AddTask([&] { first.Wait(); });
    bundle->AddTask([&] { second.Wait(); });
    bundle->SetOnComplete([&] { ++completions; });
    executor.Replace(bundle);
    EXPECT_FLOAT_EQ(executor.GetProgress(), 0.0f);

    executor.Update();
    EXPECT_FLOAT_EQ(executor.GetProgress(), 0.0f);

    first.Open();
    ASSERT_TRUE(WaitForPending(executor.worker, 1));
    executor.Update();
    EXPECT_FLOAT_EQ(executor.GetProgress(), 0.5f);
    EXPECT_EQ(completions, 0);

    second.Open();
    ASSERT_TRUE(WaitForPending(executor.worker, 0));
    executor.Update();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(executor.current, nullptr);
    EXPECT_FLOAT_EQ(executor.GetProgress(), 1.0f);
}

// A replaced bundle starts none of its waiting tasks, lets the running one finish and then runs
// its discard callback once, on the stepping thread; its completion callback never runs.
TEST(TaskBundleExecutor, ReplacingWhileATaskRunsDiscardsOnce)
{
    TaskBundleExecutor executor(2);
    Gate aStarted;
    Gate aRelease;
    std::atomic<bool> bRan{false};
    int completions = 0;
    int discards = 0;
    std::thread::id discardThread;

    TaskBundle* old = TaskBundle::Create();
    uint32_t a = old->AddTask([&] {
        aStarted.Open();
        aRelease.Wait();
    });
    uint32_t b = old->AddTask([&] { bRan = true; });
    old->AddDependency(b, a);
    old->SetOnComplete([&] { ++completions; });
    old->SetOnDiscard([&] {
        ++discards;
        discardThread = std::this_thread::get_id();
    });
    executor.Replace(old);
    executor.Update();
    ASSERT_TRUE(aStarted.Wait());

    int newCompletions = 0;
    TaskBundle* next = TaskBundle::Create();
    next->AddTask([] {});
    next->SetOnComplete([&] { ++newCompletions; });
    executor.Replace(next);
    ASSERT_EQ(executor.superseded.size(), 1u);

    executor.Update(); // a still runs
    EXPECT_EQ(discards, 0);
    ASSERT_EQ(executor.superseded.size(), 1u);

    aRelease.Open();
    ASSERT_TRUE(WaitForPending(executor.worker, 0));
    executor.Update();
    EXPECT_EQ(discards, 1);
    EXPECT_EQ(discardThread, std::this_thread::get_id());
    EXPECT_TRUE(executor.superseded.empty());

    for (int s = 0; s < 4; ++s)
    {
        executor.Update();
        ASSERT_TRUE(WaitForPending(executor.worker, 0));
    }
    EXPECT_EQ(discards, 1);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(bRan);
    EXPECT_EQ(newCompletions, 1);
}

// A bundle replaced before any step runs nothing and is discarded in the next step; an emptied
// current bundle is released without either callback.
TEST(TaskBundleExecutor, ReplacingBeforeAnyTaskStarted)
{
    TaskBundleExecutor executor(2);
    int callbacks[4] = {};
    std::atomic<int> ran{0};

    TaskBundle* empty = TaskBundle::Create();
    empty->SetOnComplete([&] { ++callbacks[0]; });
    empty->SetOnDiscard([&] { ++callbacks[1]; });
    executor.Replace(empty);

    TaskBundle* waiting = TaskBundle::Create();
    waiting->AddTask([&] { ++ran; });
    waiting->AddTask([&] { ++ran; });
    waiting->SetOnComplete([&] { ++callbacks[2]; });
    waiting->SetOnDiscard([&] { ++callbacks[3]; });
    executor.Replace(waiting);
    EXPECT_TRUE(executor.superseded.empty());

    executor.Replace(TaskBundle::Create());
    ASSERT_EQ(executor.superseded.size(), 1u);
    executor.Update();
    EXPECT_TRUE(executor.superseded.empty());
    EXPECT_EQ(executor.current, nullptr);
    EXPECT_EQ(executor.worker.GetPendingCount(), 0);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(callbacks[0], 0);
    EXPECT_EQ(callbacks[1], 0);
    EXPECT_EQ(callbacks[2], 0);
    EXPECT_EQ(callbacks[3], 1);
}

TEST(TaskBundleExecutor, ReplacedBundlesDiscardInReplacementOrder)
{
    TaskBundleExecutor executor(2);
    Gate release;
    CountGate bothStarted(2);
    std::vector<int> discarded;

    for (int i = 1; i <= 2; ++i)
    {
        TaskBundle* bundle = TaskBundle::Create();
        bundle->AddTask([&] {
            bothStarted.Arrive();
            release.Wait();
        });
        bundle->SetOnDiscard([&discarded, i] { discarded.push_back(i); });
        executor.Replace(bundle);
        executor.Update();
    }
    ASSERT_TRUE(bothStarted.Wait());
    executor.Replace(TaskBundle::Create());
    executor.Update();
    EXPECT_TRUE(discarded.empty());

    release.Open();
    ASSERT_TRUE(WaitForPending(executor.worker, 0));
    executor.Update();
    EXPECT_EQ(discarded, (std::vector<int>{1, 2}));
}

namespace
{
// Destroyed with the last copy of the task that holds it; notes whether that task was running.
struct TaskProbe
{
    TaskProbe(std::atomic<int>* state, std::atomic<bool>* destroyedWhileRunning)
        : state(state), destroyedWhileRunning(destroyedWhileRunning)
    {
    }
    TaskProbe(const TaskProbe&) = delete;
    TaskProbe& operator=(const TaskProbe&) = delete;

    std::atomic<int>* state; // 0 waiting, 1 running, 2 finished
    std::atomic<bool>* destroyedWhileRunning;
    ~TaskProbe()
    {
        if (state->load() == 1)
            *destroyedWhileRunning = true;
    }
};
} // namespace

// Tear-down stops the pool (the running task finishes) before it releases any bundle.
TEST(TaskBundleExecutor, TearDownStopsPoolBeforeReleasingBundles)
{
    std::atomic<int> state{0};
    std::atomic<bool> destroyedWhileRunning{false};
    Gate started;
    Gate release;

    auto* executor = new TaskBundleExecutor(1);
    int callbacks = 0;
    for (int i = 0; i < 2; ++i)
    {
        // The first bundle ends up replaced, the second one current; both hold a running task.
        // The probe is made in place: a temporary would be destroyed while the first task runs.
        TaskBundle* bundle = TaskBundle::Create();
        auto probe = std::make_shared<TaskProbe>(&state, &destroyedWhileRunning);
        if (i == 0)
        {
            bundle->AddTask([probe, &state, &started, &release] {
                state = 1;
                started.Open();
                release.Wait();
                state = 2;
            });
        }
        else
        {
            bundle->AddTask([probe] {}); // queued behind the first task, never runs
        }
        bundle->SetOnComplete([&callbacks] { ++callbacks; });
        bundle->SetOnDiscard([&callbacks] { ++callbacks; });
        executor->Replace(bundle);
        executor->Update();
    }
    ASSERT_TRUE(started.Wait());

    std::thread destroyer([executor] { delete executor; });
    // Once the pool refuses work its tear-down has begun; any bundle released before that
    // would already have destroyed the running task.
    bool refused = false;
    auto deadline = std::chrono::steady_clock::now() + kGateTimeout;
    while (!refused && std::chrono::steady_clock::now() < deadline)
    {
        refused = !executor->worker.Enqueue([] {});
        std::this_thread::yield();
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(destroyedWhileRunning);
    release.Open();
    destroyer.join();

    EXPECT_EQ(state, 2);
    EXPECT_FALSE(destroyedWhileRunning);
    EXPECT_EQ(callbacks, 0);
}
