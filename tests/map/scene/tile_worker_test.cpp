/*
 * Checks how the worker pool ranks, picks and drops tile tasks, using tasks that write their
 * number to a log instead of building a tile. A test enqueues tasks, sets a scene, starts
 * processing and waits on the fixture's condition variable until the log is long enough. The mutex
 * beside it guards the log, which pool threads write while the test reads. Gates hold a task
 * inside its build where a thread has to stay busy. Build order is compared with one thread, since
 * two could finish in either order.
 */
#include "map/engine/platform.h"
#include "map/scene/scene.h"
#include "map/scene/tile_styler.h"
#include "map/scene/tile_worker.h"
#include "support/gate.h"
#include "tile_pipeline_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace MapEngine;

namespace
{
// Builds in the order of the log; may wait on a gate or throw while building.
class LoggedTask : public TileTask
{
public:
    // The number is also the first tile coordinate, which gives tasks of different numbers
    // different tile ids.
    LoggedTask(int name, const std::shared_ptr<TileSource>& source, std::vector<int>& log, std::mutex& mutex,
               std::condition_variable& changed)
        : TileTask(TileID(name, 0, 10), source), name(name), log(log), mutex(mutex), changed(changed)
    {
    }

    void process(TileStyler& /*styler*/) override
    {
        // Counted before the task can block or throw, so builds tells how often a build began,
        // while the log tells which ones finished.
        ++builds;
        // Opened before the wait on release: a test that has passed this gate knows the task is
        // off the queue and its thread is held.
        if (started)
            started->Open();
        if (release)
            release->Wait();
        if (throws)
            throw std::runtime_error("broken tile");
        // Locked after the wait and the throw, so a held task does not keep others from logging
        // and a failed one leaves no entry.
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(name);
        changed.notify_all();
    }

    int name;
    std::atomic<int> builds{0};
    // The gates and the throw flag are plain members read by the pool's thread, so they are set
    // before the task is enqueued.
    Gate* started = nullptr;
    Gate* release = nullptr;
    bool throws = false;

private:
    std::vector<int>& log;
    std::mutex& mutex;
    std::condition_variable& changed;
};

class TileWorkerTest : public ::testing::Test
{
protected:
    std::shared_ptr<LoggedTask> task(int name, float priority, bool proxy = false,
                                     std::shared_ptr<TileSource> from = nullptr)
    {
        auto made = std::make_shared<LoggedTask>(name, from ? from : source, log, mutex, changed);
        made->setPriority(priority);
        made->setProxy(proxy);
        return made;
    }
    // Waits for finished builds, so a throwing task does not count. Returns at once if the log is
    // already long enough, and false when the time runs out.
    bool waitForBuilds(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGateTimeout, [&] { return log.size() >= count; });
    }
    std::vector<int> built()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }

    Platform platform;
    Scene scene{platform, nullptr};
    std::shared_ptr<TileSource> source = std::make_shared<FakeSource>("base", ZoomOptions{});
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> log;
};

// The generation of a task is its source's at creation; make one of a later generation.
std::shared_ptr<FakeSource> Generation(int64_t generation)
{
    auto made = std::make_shared<FakeSource>("gen", ZoomOptions{});
    // Relies on clearData raising the generation; otherwise the loop would not end.
    while (made->getGeneration() < generation)
        made->clearData();
    return made;
}
} // namespace

TEST_F(TileWorkerTest, Ranking)
{
    auto gen3 = Generation(3);
    auto other = std::make_shared<FakeSource>("other", ZoomOptions{});
    auto near = task(1, 1.0f);
    auto far = task(2, 9.0f);
    auto proxyNear = task(3, 0.5f, true);
    auto oldFar = task(4, 9.0f, false, gen3);
    // Raises the generation between tasks 4 and 5, which makes 4 the older one. It then ranks
    // first in spite of its priority of 9 against 1.
    gen3->clearData();
    auto newNear = task(5, 1.0f, false, gen3);
    auto otherNear = task(6, 1.0f, false, other);
    struct Case
    {
        const char* what;
        const TileTask& a;
        const TileTask& b;
        bool expected;
    };
    // A lower priority number means nearer. Equal tasks give false both ways, as a strict ordering
    // needs.
    const Case cases[] = {
        {"nearer first", *near, *far, true},
        {"farther not first", *far, *near, false},
        {"a non-proxy before a nearer proxy", *far, *proxyNear, true},
        {"a proxy after any non-proxy", *proxyNear, *far, false},
        {"an older generation of one source first", *oldFar, *newNear, true},
        {"a newer generation after", *newNear, *oldFar, false},
        {"other sources by priority only: equal is not before", *near, *otherNear, false},
        {"equal is not before either way", *otherNear, *near, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ranksBefore(c.a, c.b), c.expected) << c.what;
}

TEST_F(TileWorkerTest, QueuedTasksWaitForProcessingThenGoMostUrgentFirst)
{
    auto gen3 = Generation(3);
    auto older = task(7, 50.0f, false, gen3);
    gen3->clearData();
    auto newer = task(8, 0.0f, false, gen3);
    std::vector<std::shared_ptr<LoggedTask>> tasks = {
        task(1, 5.0f), task(2, 1.0f), task(3, 0.0f, true), task(4, 3.0f), task(5, 3.0f), task(6, 2.0f), newer, older};
    // With priority 0 this task would be built ahead of most others if cancelling did not stop it.
    auto dropped = task(9, 0.0f);
    {
        TileWorker worker(platform, 1);
        worker.setScene(scene);
        for (const auto& t : tasks)
            worker.enqueue(t);
        worker.enqueue(dropped);
        // Cancelled after it was queued, so the pool has to pass over it when picking. It still
        // counts as queued, hence the extra 1 below.
        dropped->cancel();
        EXPECT_EQ(worker.queuedCount(), tasks.size() + 1);
        worker.startProcessing();
        ASSERT_TRUE(waitForBuilds(tasks.size()));
        worker.stop();
        // After the stop nothing is queued any more.
        worker.enqueue(task(10, 0.0f));
        EXPECT_EQ(worker.queuedCount(), 0u);
    }
    // The older generation of one source goes first whatever its priority (7 before 8, and 8 before
    // the others by priority); ties keep the queue order (4 before 5); the proxy goes last.
    EXPECT_EQ(built(), (std::vector<int>{7, 8, 2, 6, 4, 5, 1, 3}));
    EXPECT_EQ(dropped->builds.load(), 0);
}

TEST_F(TileWorkerTest, EachTaskIsBuiltOnceByOneThread)
{
    TileWorker worker(platform, 2);
    worker.setScene(scene);
    worker.startProcessing();
    Gate started, release;
    auto held = task(1, 0.0f);
    held->started = &started;
    held->release = &release;
    worker.enqueue(held);
    ASSERT_TRUE(started.Wait());
    // Handed over again while one thread builds it (a manager asking each frame): nothing more is
    // queued, so the idle second thread cannot take it.
    for (int i = 0; i < 5; ++i)
        worker.enqueue(held);
    EXPECT_EQ(worker.queuedCount(), 0u);
    auto next = task(2, 0.0f);
    worker.enqueue(next);
    worker.enqueue(next);
    // This first entry can only be task 2, built by the second thread: task 1 has not logged yet
    // and is still held at its gate.
    ASSERT_TRUE(waitForBuilds(1));
    release.Open();
    ASSERT_TRUE(waitForBuilds(2));
    worker.stop();
    EXPECT_EQ(held->builds.load(), 1);
    EXPECT_EQ(next->builds.load(), 1);
}

TEST_F(TileWorkerTest, AThrowingBuildEndsCancelledAndTheThreadGoesOn)
{
    TileWorker worker(platform, 1);
    worker.setScene(scene);
    // Its priority puts it before the other task, so the single thread meets the exception first
    // and has to survive it to build task 2.
    auto broken = task(1, 0.0f);
    broken->throws = true;
    auto fine = task(2, 1.0f);
    worker.enqueue(broken);
    worker.enqueue(fine);
    worker.startProcessing();
    ASSERT_TRUE(waitForBuilds(1));
    worker.stop();
    EXPECT_EQ(built(), std::vector<int>{2});
    EXPECT_TRUE(broken->isCancelled());
    EXPECT_FALSE(broken->isBuilt());
    EXPECT_FALSE(fine->isCancelled());
}

TEST_F(TileWorkerTest, NothingIsBuiltWithoutAStylerOrBeforeProcessing)
{
    auto waiting = task(1, 0.0f);
    {
        TileWorker worker(platform, 2);
        worker.enqueue(waiting);
        // Processing without a scene: the threads have no styler and take nothing.
        worker.startProcessing();
        // The task stays queued and is not discarded, even though processing has started.
        EXPECT_EQ(worker.queuedCount(), 1u);
    }
    EXPECT_EQ(waiting->builds.load(), 0);
    // Released unbuilt with the pool.
    EXPECT_EQ(waiting.use_count(), 1);

    TileWorker worker(platform, 1);
    // Two scene changes before the thread takes either: it builds with the later styler.
    worker.setScene(scene);
    Scene second(platform, nullptr);
    worker.setScene(second);
    auto afterSecond = task(2, 0.0f);
    worker.enqueue(afterSecond);
    worker.startProcessing();
    ASSERT_TRUE(waitForBuilds(1));
}

TEST_F(TileWorkerTest, DestructionFinishesRunningBuildsAndDropsTheQueue)
{
    Gate started, release;
    auto running = task(1, 0.0f);
    running->started = &started;
    running->release = &release;
    std::vector<std::shared_ptr<LoggedTask>> queued;
    for (int i = 0; i < 4; ++i)
        queued.push_back(task(10 + i, 1.0f));
    auto worker = std::make_unique<TileWorker>(platform, 1);
    worker->setScene(scene);
    worker->enqueue(running);
    worker->startProcessing();
    ASSERT_TRUE(started.Wait());
    for (const auto& t : queued)
        worker->enqueue(t);
    // reset() clears the unique_ptr before it deletes the pool, and does so on another thread, so
    // the pool is reached through this plain pointer. It stays valid because the destructor waits
    // for the build held at the gate.
    TileWorker* pool = worker.get();
    std::thread destroyer([&] { worker.reset(); });
    // Once the pool refuses new tasks it has stopped taking any: only then may the build end.
    while (true)
    {
        const size_t before = pool->queuedCount();
        // The one thread is held, so no task leaves the queue to be built. A count that has not
        // grown after enqueue means the probe was refused.
        auto probe = task(99, 1.0f);
        pool->enqueue(probe);
        if (pool->queuedCount() == before)
            break;
        // A probe that was accepted must be dropped like the other queued tasks, so it joins the
        // checks below.
        queued.push_back(probe);
        std::this_thread::yield();
    }
    release.Open();
    destroyer.join();
    EXPECT_EQ(running->builds.load(), 1);
    for (const auto& t : queued)
    {
        EXPECT_EQ(t->builds.load(), 0);
        // One owner is left, the vector itself: the pool gave up its reference without building
        // the task.
        EXPECT_EQ(t.use_count(), 1);
    }
}

TEST_F(TileWorkerTest, PrioritiesChangeWhileThreadsPick)
{
    // The manager rewrites priorities and proxy marks every frame while the threads rank tasks.
    TileWorker worker(platform, 2);
    worker.setScene(scene);
    worker.startProcessing();
    std::vector<std::shared_ptr<LoggedTask>> tasks;
    for (int i = 0; i < 400; ++i)
    {
        tasks.push_back(task(i, float(i % 7)));
        worker.enqueue(tasks.back());
        // Rewrites up to 21 of the latest tasks at each step, some of which may be waiting,
        // running or finished by then.
        for (int j = std::max(0, i - 20); j <= i; ++j)
        {
            tasks[size_t(j)]->setPriority(float((i + j) % 11));
            tasks[size_t(j)]->setProxy((i + j) % 5 == 0);
        }
        // Cancels a task from halfway back, for example task 4 when i is 9, so a cancel may come
        // before, during or after its build.
        if (i % 3 == 0)
            tasks[size_t(i / 2)]->cancel();
    }
    worker.stop();
    for (const auto& t : tasks)
    {
        // The pool is stopped without waiting for the queue to empty, so a task may have 0 builds;
        // what must hold is that none is built twice or ends both built and cancelled.
        EXPECT_LE(t->builds.load(), 1);
        if (t->builds.load() == 1)
        {
            EXPECT_FALSE(t->isBuilt() && t->isCancelled());
        }
    }
}
