#include "core/async_worker.h"
#include "support/capture.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

TEST(LoaderThreadCount, OneFewerThanHardwareAtLeastOne)
{
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}};
    for (auto [hardware, expected] : cases)
        EXPECT_EQ(LoaderThreadCount(hardware), expected) << hardware;
}

// A count whose handles pass the block's byte count starts nothing: the pool says so, keeps what
// it is given and never runs it.
TEST(AsyncWorker, PoolTooLargeForItsBlockHasNoThreads)
{
    LogCapture log;
    {
        AsyncWorker pool(uint64_t{1} << 40);
        EXPECT_EQ(pool.GetThreadCount(), 0u);
        std::atomic<bool> ran{false};
        EXPECT_TRUE(pool.Enqueue([&ran] { ran = true; }));
        EXPECT_EQ(pool.GetPendingCount(), 1);
        EXPECT_FALSE(ran.load());
    }
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].text.find("too large"), std::string::npos) << log.entries[0].text;
    AsyncWorker small(3);
    EXPECT_EQ(small.GetThreadCount(), 3u);
}

TEST(AsyncWorker, OneThreadRunsInQueueOrder)
{
    AsyncWorker pool(1);
    std::vector<int> order; // only the pool's one thread writes it
    Gate finished;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(pool.Enqueue([&order, i] { order.push_back(i); }));
    ASSERT_TRUE(pool.Enqueue([&finished] { finished.Open(); }));
    ASSERT_TRUE(finished.Wait());

    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(AsyncWorker, FourThreadsTakeCallablesInQueueOrderAndCountPending)
{
    AsyncWorker pool(4);
    Gate release;
    CountGate fourStarted(4);
    std::mutex mutex;
    std::vector<int> started;
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE(pool.Enqueue([&, i] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                started.push_back(i);
            }
            fourStarted.Arrive();
            release.Wait();
        }));
    }
    // None can finish before the release.
    EXPECT_EQ(pool.GetPendingCount(), 8);
    ASSERT_TRUE(fourStarted.Wait());
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> first = started;
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));
    }
    EXPECT_EQ(pool.GetPendingCount(), 8);

    release.Open();
    pool.WaitIdle();
    EXPECT_EQ(pool.GetPendingCount(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(started.size(), 8u);
}

// Destroying a pool lets the running callable finish, drops the queued ones unrun and refuses
// new ones, which stay with the caller.
TEST(AsyncWorker, DestructionFinishesRunningDropsQueuedAndRefusesNew)
{
    auto* pool = new AsyncWorker(1);
    Gate running;
    Gate release;
    std::atomic<bool> runningFinished{false};
    std::atomic<int> queuedRan{0};
    auto tracker = std::make_shared<int>(0);

    EXPECT_TRUE(pool->Enqueue([&] {
        running.Open();
        release.Wait();
        runningFinished = true;
    }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pool->Enqueue([&queuedRan, tracker] { ++queuedRan; }));
    EXPECT_EQ(tracker.use_count(), 4);
    ASSERT_TRUE(running.Wait());

    std::atomic<bool> finishedWhenDestroyed{false};
    std::thread destroyer([&] {
        delete pool;
        finishedWhenDestroyed = runningFinished.load();
    });

    // The destructor waits for the running callable, so the pool stays usable until it refuses.
    std::atomic<int> probesRan{0};
    bool refused = false;
    bool stillHeld = false;
    auto deadline = std::chrono::steady_clock::now() + kGateTimeout;
    while (!refused && std::chrono::steady_clock::now() < deadline)
    {
        AsyncWorker::Callable probe = [&probesRan] { ++probesRan; };
        refused = !pool->Enqueue(std::move(probe));
        stillHeld = static_cast<bool>(probe);
        std::this_thread::yield();
    }
    release.Open();
    destroyer.join();

    EXPECT_TRUE(refused);
    EXPECT_TRUE(stillHeld);
    EXPECT_TRUE(finishedWhenDestroyed);
    EXPECT_EQ(queuedRan, 0);
    EXPECT_EQ(probesRan, 0);
    EXPECT_EQ(tracker.use_count(), 1); // the queued callables were destroyed with the queue
}

// Creation and destruction racing with threads that are just going to sleep must always end.
TEST(AsyncWorker, ManyCreateDestroyCycles)
{
    std::atomic<int> ran{0};
    for (int cycle = 0; cycle < 1000; ++cycle)
    {
        AsyncWorker pool(1 + cycle % 4);
        if (cycle % 2 == 0)
        {
            EXPECT_TRUE(pool.Enqueue([&ran] { ++ran; }));
        }
    }
    EXPECT_LE(ran, 500);
}
