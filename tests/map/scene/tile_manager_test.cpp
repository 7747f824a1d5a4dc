#include "map/engine/platform.h"
#include "map/scene/raster_source.h"
#include "map/scene/tile_cache.h"
#include "map/scene/tile_manager.h"
#include "map/scene/tile_worker.h"
#include "map/scene/tile_zoom.h"
#include "support/gate.h"
#include "tile_pipeline_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace MapEngine;

namespace
{
constexpr int kMiB = 1024 * 1024;

ZoomOptions Zooms(int32_t minDisplay = -1, int32_t maxDisplay = -1, int32_t maxZoom = 18, int32_t bias = 0)
{
    ZoomOptions zoom;
    zoom.minDisplayZoom = minDisplay;
    zoom.maxDisplayZoom = maxDisplay;
    zoom.maxZoom = maxZoom;
    zoom.zoomBias = bias;
    return zoom;
}

class TileManagerTest : public ::testing::Test
{
protected:
    void use(std::vector<std::shared_ptr<TileSource>> sources) { manager.setTileSources(sources); }
    void useOne(ZoomOptions zoom = Zooms())
    {
        source = std::make_shared<FakeSource>("base", zoom);
        use({source});
    }
    void look(glm::dvec2 point, float zoom, int frames = 1)
    {
        LookAt(view, point, zoom);
        for (int i = 0; i < frames; ++i)
            manager.updateTileSets(view);
    }
    const TileManager::TileSet& set(size_t index = 0) const { return *manager.getTileSets().at(index); }
    const TileManager::TileEntry* entry(TileID id) const
    {
        auto found = set().entries.find(id);
        return found == set().entries.end() ? nullptr : &found->second;
    }
    // Finishes the tile's task as a worker would.
    void finish(TileID id)
    {
        std::shared_ptr<FakeTask> task = source->taskFor(id);
        ASSERT_NE(task, nullptr);
        task->finish();
    }
    size_t loadsOf(TileID id) const { return size_t(std::count(source->loads.begin(), source->loads.end(), id)); }
    bool cancelled(TileID id) const
    {
        return std::find(source->cancels.begin(), source->cancels.end(), id) != source->cancels.end();
    }
    bool drawn(TileID id) const
    {
        const auto& tiles = manager.getVisibleTiles();
        return std::any_of(tiles.begin(), tiles.end(), [&](const std::shared_ptr<Tile>& t) { return t->id == id; });
    }

    // Shows the point at the tile's zoom until the tile of that zoom there is built.
    void buildAt(int z)
    {
        look(point, float(z));
        finish(TileAt(point, z));
        look(point, float(z));
    }

    Platform platform;
    RecordingQueue queue;
    TileManager manager{platform, queue};
    View view{2, 2};
    std::shared_ptr<FakeSource> source;
    // Every tile of this test holds this point, at its own zoom.
    const glm::dvec2 point = PointIn(TileID(2620, 6332, 14));
    const TileID grandparent = TileAt(point, 13);
    const TileID parent = TileAt(point, 14);
    const TileID child = TileAt(point, 15);
};
} // namespace

TEST_F(TileManagerTest, ViewTilesAreFittedToTheSource)
{
    useOne(Zooms(-1, -1, 14));
    View wide(600, 400);
    LookAt(wide, point, 16.4f);
    std::set<TileID> viewTiles;
    wide.getVisibleTiles([&](TileID id) { viewTiles.insert(id); });
    manager.updateTileSets(wide);

    ASSERT_FALSE(set().entries.empty());
    EXPECT_LT(set().entries.size(), viewTiles.size());
    for (const auto& [id, held] : set().entries)
    {
        EXPECT_EQ(int(id.z), 14);
        EXPECT_EQ(int(id.s), 16);
    }
    EXPECT_EQ(set().visibleTiles.size(), set().entries.size());
    EXPECT_EQ(manager.getTilesInProgress(), int32_t(set().entries.size()));
    EXPECT_TRUE(manager.hasLoadingTiles());
}

TEST_F(TileManagerTest, DisplayRangesAndNames)
{
    auto early = std::make_shared<FakeSource>("early", Zooms(3, -1));
    auto twin = std::make_shared<FakeSource>("early", Zooms());
    auto plain = std::make_shared<FakeSource>("plain", Zooms());
    plain->generateGeometry(false);
    auto open = std::make_shared<FakeSource>("open", Zooms(-1, -1));
    use({early, twin, plain, open});
    // The first of a name only, and no set for a source that builds no geometry.
    ASSERT_EQ(manager.getTileSets().size(), 2u);
    EXPECT_EQ(set(0).source, early);
    EXPECT_EQ(set(1).source, open);

    look(point, 2.9f);
    EXPECT_TRUE(set(0).entries.empty());
    EXPECT_TRUE(early->loads.empty());
    EXPECT_EQ(open->loads.size(), 1u);

    look(point, 3.0f);
    ASSERT_EQ(set(0).entries.size(), 1u);
    std::shared_ptr<TileTask> loading = set(0).entries.begin()->second.task;
    // Below the range again: the set is left as it is, its task still loading.
    look(point, 2.9f);
    ASSERT_EQ(set(0).entries.size(), 1u);
    EXPECT_EQ(set(0).entries.begin()->second.task, loading);
    EXPECT_FALSE(loading->isCancelled());

    // No maximum: still shown at the deepest zoom.
    look(point, 20.0f);
    EXPECT_EQ(int(set(1).entries.begin()->first.s), 20);
    EXPECT_EQ(int(set(1).entries.begin()->first.z), 18);
}

TEST(TileManagerLoads, NearestFirstInQueueOrderOnTies)
{
    std::vector<TileManager::LoadTask> loads;
    const TileID first(1, 0, 5), second(2, 0, 5), third(3, 0, 5);
    TileManager::insertLoad(loads, TileManager::LoadTask{first, nullptr, 4.0});
    TileManager::insertLoad(loads, TileManager::LoadTask{second, nullptr, 1.0});
    TileManager::insertLoad(loads, TileManager::LoadTask{third, nullptr, 4.0});
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[0].tileId, second);
    EXPECT_EQ(loads[1].tileId, first);
    EXPECT_EQ(loads[2].tileId, third);
}

TEST_F(TileManagerTest, LoadsStartNearestFirst)
{
    useOne();
    View wide(700, 400);
    LookAt(wide, point, 15.3f);
    manager.updateTileSets(wide);
    ASSERT_GT(source->loads.size(), 8u);
    double last = -1.0;
    for (const TileID& id : source->loads)
    {
        const glm::dvec2 center = MapProjection::tileCenter(id);
        const double distance = std::pow(center.x - point.x, 2) + std::pow(center.y - point.y, 2);
        EXPECT_GE(distance, last);
        last = distance;
    }
}

TEST_F(TileManagerTest, TaskCallbackDecidesByTheTaskState)
{
    useOne();
    const TileTaskCb& callback = manager.getDataCallback();

    // Still needing its load and without data: cancelled.
    auto empty = std::make_shared<FakeTask>(TileID(1, 1, 2), source);
    callback(empty);
    EXPECT_TRUE(empty->isCancelled());

    // Bytes: to the workers.
    auto loaded = std::make_shared<BinaryTileTask>(TileID(1, 1, 2), source);
    loaded->startedLoading();
    loaded->setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
    callback(loaded);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.tasks[0], loaded);
    EXPECT_FALSE(loaded->isCancelled());

    // Ready: only a frame is asked for.
    auto ready = std::make_shared<FakeTask>(TileID(1, 1, 2), source);
    ready->startedLoading();
    ready->finish();
    callback(ready);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_FALSE(ready->isCancelled());
}

TEST(TileManagerLifetime, CallbackAfterTheManagerIsGoneDoesNothing)
{
    Platform platform;
    RecordingQueue queue;
    auto source = std::make_shared<FakeSource>("base", ZoomOptions{});
    TileTaskCb callback;
    {
        TileManager manager(platform, queue);
        callback = manager.getDataCallback();
    }
    auto loaded = std::make_shared<BinaryTileTask>(TileID(1, 1, 2), source);
    loaded->startedLoading();
    loaded->setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
    callback(loaded);
    auto empty = std::make_shared<FakeTask>(TileID(1, 1, 2), source);
    callback(empty);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(empty->isCancelled());
}

namespace
{
// Holds the answering thread inside enqueue until the test lets it go.
class HeldQueue : public TileTaskQueue
{
public:
    void enqueue(std::shared_ptr<TileTask>) override
    {
        entered.Open();
        release.Wait();
        ++count;
    }

    Gate entered, release;
    std::atomic<int> count{0};
};

// The thread of this process is asleep in a wait, as the kernel has it; false when it runs or is
// gone.
bool ThreadSleeps(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

std::shared_ptr<BinaryTileTask> LoadedTask(const std::shared_ptr<TileSource>& source)
{
    auto task = std::make_shared<BinaryTileTask>(TileID(1, 1, 2), source);
    task->startedLoading();
    task->setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
    return task;
}
} // namespace

// A download answered while the manager goes: the destructor waits for the hand-over, and later
// answers reach nothing.
TEST(TileManagerLifetime, DestructionWaitsForADeliveryInProgress)
{
    Platform platform;
    HeldQueue queue;
    auto source = std::make_shared<FakeSource>("base", ZoomOptions{});
    auto manager = std::make_unique<TileManager>(platform, queue);
    const TileTaskCb callback = manager->getDataCallback();
    const auto loaded = LoadedTask(source);
    std::thread download([&] { callback(loaded); });
    if (!queue.entered.Wait())
    {
        download.join();
        FAIL() << "the loaded task never reached the queue";
    }
    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> closingThread{0};
    std::thread closing([&] {
        closingThread = static_cast<pid_t>(syscall(SYS_gettid));
        manager.reset();
        destroyed = true;
    });
    // The destructor has run into a wait (its thread sleeps) before it returned: one that does not
    // wait for the hand-over returns instead, however quick or slow the machine.
    EXPECT_TRUE(PollUntil([&] { return destroyed || (closingThread != 0 && ThreadSleeps(closingThread)); }));
    EXPECT_FALSE(destroyed);
    queue.release.Open();
    closing.join();
    download.join();
    EXPECT_TRUE(destroyed);
    callback(loaded);
    EXPECT_EQ(queue.count, 1);

    // Answers racing the destructor, unsynchronised, for the thread sanitizer to judge.
    RecordingQueue recording;
    for (int round = 0; round < 50; ++round)
    {
        auto racing = std::make_unique<TileManager>(platform, recording);
        const TileTaskCb racingCallback = racing->getDataCallback();
        std::thread answers([&] {
            for (int i = 0; i < 20; ++i)
                racingCallback(LoadedTask(source));
        });
        racing.reset();
        answers.join();
    }
}

TEST(TileCacheTest, EvictionAndTaking)
{
    struct Step
    {
        int tile;
        int mebibytes;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> puts;
        std::vector<int> kept;
        int64_t usage;
    };
    const Case cases[] = {
        {"a larger tile evicts the older one", {{1, 15}, {2, 20}}, {2}, 20 * kMiB},
        {"a tile beyond the limit evicts itself", {{1, 40}}, {}, 0},
        {"least recent first", {{1, 10}, {2, 10}, {3, 10}, {4, 10}}, {2, 3, 4}, 30 * kMiB},
        {"exactly the limit stays", {{1, 16}, {2, 16}}, {1, 2}, 32 * kMiB},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TileCache cache(TileManager::kCacheLimit);
        for (const Step& step : c.puts)
            cache.put(TileCacheKey{7, TileID(step.tile, 0, 5)},
                      TileOfBytes(TileID(step.tile, 0, 5), 7, size_t(step.mebibytes) * kMiB));
        EXPECT_EQ(cache.getUsage(), c.usage);
        EXPECT_EQ(cache.size(), c.kept.size());
        for (int tile : c.kept)
            EXPECT_NE(cache.take(TileCacheKey{7, TileID(tile, 0, 5)}), nullptr) << tile;
        EXPECT_EQ(cache.getUsage(), 0);
    }

    TileCache cache(TileManager::kCacheLimit);
    cache.put(TileCacheKey{7, TileID(1, 0, 5)}, TileOfBytes(TileID(1, 0, 5), 7, 4 * kMiB));
    // Another source, another s: other keys. Taking one leaves the usage as it was.
    EXPECT_EQ(cache.take(TileCacheKey{8, TileID(1, 0, 5)}), nullptr);
    EXPECT_EQ(cache.take(TileCacheKey{7, TileID(1, 0, 5, 6)}), nullptr);
    EXPECT_EQ(cache.getUsage(), 4 * kMiB);
    EXPECT_NE(cache.take(TileCacheKey{7, TileID(1, 0, 5)}), nullptr);
    EXPECT_EQ(cache.take(TileCacheKey{7, TileID(1, 0, 5)}), nullptr);
}

TEST_F(TileManagerTest, LoadWindowCancelsFarProxyLoads)
{
    struct Case
    {
        int startZoom;
        float zoom;
        bool cancelledLoad;
    };
    // At 15.4 the window is 13 and 16 (so at 14.5); at 14.4 it is 12 and 15; at 14.6, 13 and 16.
    const Case cases[] = {{13, 15.4f, true},  {14, 15.4f, false}, {16, 15.4f, true}, {15, 14.4f, true},
                          {15, 14.6f, false}, {13, 14.5f, true},  {15, 14.5f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.startZoom << " to " << c.zoom);
        useOne();
        const TileID proxy = TileAt(point, c.startZoom);
        look(point, float(c.startZoom));
        ASSERT_NE(entry(proxy), nullptr);
        look(point, c.zoom, 2);
        const TileManager::TileEntry* held = entry(proxy);
        ASSERT_NE(held, nullptr);
        EXPECT_GT(held->proxyCount, 0);
        EXPECT_EQ(cancelled(proxy), c.cancelledLoad);
        EXPECT_EQ(held->task == nullptr, c.cancelledLoad);
        if (held->task)
        {
            EXPECT_TRUE(held->task->isProxy());
            EXPECT_FLOAT_EQ(held->task->getPriority(), TileZoom::priority(proxy, view.getPosition(), c.zoom));
        }
    }
}

TEST_F(TileManagerTest, ParentProxyFirst)
{
    useOne();
    buildAt(13);
    buildAt(14);
    // The grandparent went into the cache once its grandchild's parent had its tile.
    ASSERT_EQ(entry(grandparent), nullptr);
    ASSERT_EQ(manager.getTileCache().size(), 1u);

    look(point, 15.0f);
    ASSERT_NE(entry(child), nullptr);
    EXPECT_EQ(entry(child)->proxyFlags, TileManager::proxyParent);
    EXPECT_EQ(entry(parent)->proxyCount, 1);
    EXPECT_TRUE(drawn(parent));
    EXPECT_TRUE(entry(parent)->tile->proxy);
    // The grandparent was not looked at: still cached, no entry.
    EXPECT_EQ(entry(grandparent), nullptr);
    EXPECT_EQ(manager.getTileCache().size(), 1u);
}

TEST_F(TileManagerTest, HeldChildrenAsProxies)
{
    for (int maxZoom : {18, 14})
    {
        SCOPED_TRACE(maxZoom);
        useOne(Zooms(-1, -1, maxZoom));
        // A view over the border of two vertically adjacent zoom-15 tiles.
        const glm::dvec2 corner = MapProjection::tileSouthWestCorner(parent);
        const double size = MapProjection::metersPerTileAtZoom(14);
        const glm::dvec2 border = corner + glm::dvec2(0.25 * size, 0.5 * size);
        look(border, 15.0f);
        const size_t held = set().entries.size();
        look(border, 14.0f);
        const TileManager::TileEntry* coarse = entry(parent);
        ASSERT_NE(coarse, nullptr);
        if (maxZoom == 18)
        {
            ASSERT_EQ(held, 2u);
            EXPECT_EQ(coarse->proxyFlags, TileManager::proxyChild0 | TileManager::proxyChild1);
            EXPECT_EQ(entry(TileZoom::child(parent, 0, 18))->proxyCount, 1);
            EXPECT_EQ(entry(TileZoom::child(parent, 1, 18))->proxyCount, 1);
        }
        else
        {
            // At the source's maximum zoom no child is taken, though one is held.
            ASSERT_EQ(held, 1u);
            EXPECT_EQ(coarse->proxyFlags, 0);
        }
    }
}

TEST_F(TileManagerTest, ProxiesAcrossBuilds)
{
    useOne();
    buildAt(13);
    look(point, 14.0f);
    look(point, 15.0f);
    // The loading parent stands in for the child; the grandparent (built) for the parent.
    EXPECT_EQ(entry(child)->proxyFlags, TileManager::proxyParent);
    EXPECT_EQ(entry(parent)->proxyFlags, TileManager::proxyParent);
    EXPECT_TRUE(drawn(grandparent));

    // Another tile finishing makes the child look again: the parent's bit is taken, the
    // grandparent is added.
    finish(parent);
    look(point, 15.0f);
    EXPECT_EQ(entry(child)->proxyFlags, TileManager::proxyParent | TileManager::proxyParent2);
    EXPECT_EQ(entry(grandparent)->proxyCount, 1);
    EXPECT_EQ(entry(parent)->proxyCount, 1);
    EXPECT_TRUE(drawn(parent));

    // The child's own tile releases both; unused and not visible, they go to the cache at once.
    finish(child);
    look(point, 15.0f);
    EXPECT_EQ(entry(child)->proxyFlags, 0);
    EXPECT_EQ(entry(parent), nullptr);
    EXPECT_EQ(entry(grandparent), nullptr);
    EXPECT_EQ(manager.getTileCache().size(), 2u);
    ASSERT_EQ(manager.getVisibleTiles().size(), 1u);
    EXPECT_FALSE(manager.getVisibleTiles()[0]->proxy);
}

TEST_F(TileManagerTest, SharedProxyIsDrawnOnce)
{
    useOne();
    buildAt(14);
    // Two children of the parent become visible and both take it as their proxy.
    const glm::dvec2 corner = MapProjection::tileSouthWestCorner(parent);
    const double size = MapProjection::metersPerTileAtZoom(14);
    look(corner + glm::dvec2(0.25 * size, 0.5 * size), 15.0f);
    EXPECT_EQ(entry(parent)->proxyCount, 2);
    ASSERT_EQ(manager.getVisibleTiles().size(), 1u);
    EXPECT_EQ(manager.getVisibleTiles()[0]->id, parent);
}

TEST_F(TileManagerTest, NewGenerationReloadsAndKeepsTheOldTile)
{
    useOne();
    const TileID tile = parent;
    buildAt(14);
    std::shared_ptr<Tile> old = entry(tile)->tile;
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->sourceGeneration, 1);

    source->clearData();
    look(point, 14.0f);
    EXPECT_EQ(loadsOf(tile), 2u);
    EXPECT_EQ(entry(tile)->tile, old);
    EXPECT_TRUE(drawn(tile));
    EXPECT_EQ(manager.getTilesInProgress(), 1);

    finish(tile);
    look(point, 14.0f);
    EXPECT_NE(entry(tile)->tile, old);
    EXPECT_EQ(entry(tile)->tile->sourceGeneration, 2);
    EXPECT_EQ(manager.getTilesInProgress(), 0);
}

TEST_F(TileManagerTest, TileWithoutDataIsNotRequestedAgain)
{
    useOne();
    const TileID tile = TileAt(point, 14);
    look(point, 14.0f);
    ASSERT_EQ(loadsOf(tile), 1u);
    // The download brought nothing: the manager's callback cancels the task.
    source->callbacks.at(tile)(source->taskFor(tile));
    EXPECT_TRUE(source->taskFor(tile)->isCancelled());
    look(point, 14.0f, 30);
    EXPECT_EQ(loadsOf(tile), 1u);
    EXPECT_EQ(source->created.size(), 1u);
    EXPECT_EQ(manager.getTilesInProgress(), 0);
    EXPECT_TRUE(manager.getVisibleTiles().empty());
    // A new generation asks again.
    source->clearData();
    look(point, 14.0f);
    EXPECT_EQ(loadsOf(tile), 2u);
}

TEST_F(TileManagerTest, ScrollingAwayCancelsOrCaches)
{
    useOne();
    const TileID tile = TileAt(point, 14);
    const glm::dvec2 far = PointIn(TileID(100, 100, 14));
    const TileID farTile = TileAt(far, 14);

    // Built and without task: cached when it leaves, back without a load.
    look(point, 14.0f);
    finish(tile);
    look(point, 14.0f);
    look(far, 14.0f);
    EXPECT_EQ(entry(tile), nullptr);
    EXPECT_EQ(manager.getTileCache().size(), 1u);
    look(point, 14.0f);
    EXPECT_EQ(loadsOf(tile), 1u);
    EXPECT_TRUE(drawn(tile));
    EXPECT_EQ(manager.getTilesInProgress(), 0);
    EXPECT_EQ(manager.getTileCache().size(), 0u);
    // The far tile left while loading: its load was cancelled, nothing cached.
    EXPECT_TRUE(cancelled(farTile));
    EXPECT_TRUE(source->taskFor(farTile)->isCancelled());
    EXPECT_EQ(entry(farTile), nullptr);

    // Reloading after a new generation: leaving cancels the load and drops the old tile.
    source->clearData();
    look(point, 14.0f);
    ASSERT_NE(entry(tile)->task, nullptr);
    look(far, 14.0f);
    EXPECT_TRUE(cancelled(tile));
    EXPECT_EQ(entry(tile), nullptr);
    EXPECT_EQ(manager.getTileCache().size(), 0u);
}

TEST_F(TileManagerTest, ClearingAndCancelling)
{
    useOne();
    const TileID tile = TileAt(point, 14);
    View wide(600, 400);
    LookAt(wide, point, 14.0f);
    manager.updateTileSets(wide);
    finish(tile);
    manager.updateTileSets(wide);
    const size_t held = set().entries.size();
    ASSERT_GT(held, 1u);

    // Cancelling keeps entries and tiles but no task, and asks no source to stop.
    manager.cancelTileTasks();
    EXPECT_EQ(set().entries.size(), held);
    for (const auto& [id, e] : set().entries)
        EXPECT_EQ(e.task, nullptr);
    EXPECT_TRUE(source->cancels.empty());
    EXPECT_EQ(source->getGeneration(), 2);
    for (const auto& task : source->created)
        EXPECT_TRUE(task->isCancelled() || task->isBuilt());

    // Clearing without the source data drops everything and keeps the generation.
    manager.updateTileSets(wide);
    manager.clearTileSets(false);
    EXPECT_TRUE(set().entries.empty());
    EXPECT_EQ(source->getGeneration(), 2);
    EXPECT_EQ(source->cancels.size(), held);
    manager.clearTileSets(true);
    EXPECT_EQ(source->getGeneration(), 3);
}

namespace
{
// Answers every load at once with one byte, as a download that completes immediately.
class ImmediateLink : public TileSource::DataSource
{
public:
    bool loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback) override
    {
        ++loads;
        static_cast<BinaryTileTask&>(*task).setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
        callback(task);
        return true;
    }
    int loads = 0;
};
} // namespace

TEST(TileManagerHandOver, ALoadedTaskGoesToTheWorkersOnce)
{
    // A raster source without a chain never loads its sub-task, so the manager asks for the main
    // task's load again every frame; the loaded main task must still be queued only once.
    Platform platform;
    TileWorker worker(platform, 0);
    TileManager manager(platform, worker);
    auto link = std::make_unique<ImmediateLink>();
    ImmediateLink* immediate = link.get();
    auto main = std::make_shared<TileSource>("main", std::move(link), ZoomOptions{});
    main->generateGeometry(true);
    auto rasters = std::make_shared<RasterSource>("raster", nullptr, ZoomOptions{}, TextureSettings{});
    main->addRasterSource(rasters);
    manager.setTileSources({main, rasters});
    View view(2, 2);
    LookAt(view, PointIn(TileID(2620, 6332, 14)), 14.0f);
    for (int i = 0; i < 31; ++i)
        manager.updateTileSets(view);
    EXPECT_EQ(immediate->loads, 1);
    EXPECT_EQ(worker.queuedCount(), 1u);
    EXPECT_EQ(manager.getTilesInProgress(), 1);
}
