#include "map/scene/async_worker.h"
#include "map/scene/job_queue.h"
#include "support/capture.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace MapEngine;

// Jobs run in order; a job added while the queue runs (also by a running job) waits for the next
// call; an empty run does nothing.
TEST(JobQueue, RunsInOrderAndDefersJobsAddedMeanwhile)
{
    JobQueue queue;
    queue.runJobs();
    std::string trace;
    queue.add([&] { trace += "a"; });
    queue.add([&] {
        trace += "b";
        queue.add([&] { trace += "c"; });
    });
    queue.runJobs();
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(queue.pendingCount(), 1u);
    queue.runJobs();
    EXPECT_EQ(trace, "abc");
    queue.runJobs();
    EXPECT_EQ(trace, "abc");
}

// Each job is destroyed once it ran, not kept until the next call.
TEST(JobQueue, ReleasesEachJobAfterItRan)
{
    JobQueue queue;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    queue.add([held] {});
    held.reset();
    queue.runJobs();
    EXPECT_TRUE(watch.expired());
}

// Stopping runs what is pending; afterwards a job runs on the adding thread at once; destruction
// runs what is still pending.
TEST(JobQueue, StopRunsPendingAndThenRunsAtOnce)
{
    std::string trace;
    {
        JobQueue queue;
        queue.add([&] { trace += "pending "; });
        queue.stop();
        EXPECT_EQ(trace, "pending ");
        std::thread::id ranOn;
        queue.add([&] {
            trace += "at-once ";
            ranOn = std::this_thread::get_id();
        });
        EXPECT_EQ(trace, "pending at-once ");
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    {
        JobQueue queue;
        queue.add([&] { trace += "at-destruction"; });
    }
    EXPECT_EQ(trace, "pending at-once at-destruction");
}

TEST(JobQueue, AddFromManyThreads)
{
    JobQueue queue;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                queue.add([&] { ran.fetch_add(1); });
        });
    while (ran.load() < 1000)
        queue.runJobs();
    for (std::thread& thread : threads)
        thread.join();
    queue.runJobs();
    EXPECT_EQ(ran.load(), 1000);
}

TEST(AsyncWorker, RunsJobsInOrderOnItsThread)
{
    std::vector<int> order;
    std::thread::id ranOn;
    Gate done;
    {
        MapEngine::AsyncWorker worker;
        for (int i = 0; i < 5; ++i)
            worker.enqueue([&, i] {
                order.push_back(i);
                ranOn = std::this_thread::get_id();
            });
        worker.enqueue([&] { done.Open(); });
        ASSERT_TRUE(done.Wait());
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Destroying an idle worker returns; destroying a busy one lets the running job finish and drops
// the queued ones without running them; a throwing job is logged and the thread goes on.
TEST(AsyncWorker, StopsAfterTheRunningJobAndDropsTheRest)
{
    {
        MapEngine::AsyncWorker idle;
    }

    Gate started;
    std::atomic<bool> finished{false};
    std::atomic<bool> droppedRan{false};
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
        MapEngine::AsyncWorker worker;
        // Runs until the destructor has begun, so the second job is still queued then.
        worker.enqueue([&] {
            started.Open();
            while (!worker.isStopping())
                std::this_thread::yield();
            finished = true;
        });
        worker.enqueue([&, held] { droppedRan = true; });
        held.reset();
        ASSERT_TRUE(started.Wait());
    }
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(droppedRan.load());
    EXPECT_TRUE(watch.expired());

    LogCapture capture;
    Gate after;
    {
        MapEngine::AsyncWorker worker;
        worker.enqueue([] { throw std::runtime_error("broken job"); });
        worker.enqueue([&] { after.Open(); });
        ASSERT_TRUE(after.Wait());
    }
    EXPECT_NE(capture.Text().find("broken job"), std::string::npos);
}
