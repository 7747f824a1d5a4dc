#include "map/engine/platform.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/tile_data.h"
#include "map/scene/raster_source.h"
#include "map/scene/raster_tile_task.h"
#include "map/scene/scene.h"
#include "map/scene/tile_styler.h"
#include "support/capture.h"
#include "support/png_writer.h"
#include "tile_pipeline_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace MapEngine;

namespace
{
// A chain link that starts every load (or none); with answers set it answers each at once with no
// bytes, as a failed download does.
class CountingLink : public TileSource::DataSource
{
public:
    explicit CountingLink(bool starts, bool answers = false) : starts(starts), answers(answers) {}
    bool loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback) override
    {
        ++loads;
        if (answers && callback)
            callback(task);
        return starts;
    }
    void cancelLoadingTile(TileTask& /*task*/) override { ++cancels; }
    void clear() override { ++clears; }

    bool starts;
    bool answers;
    int loads = 0;
    int cancels = 0;
    int clears = 0;
};

// Completes against the main task by noting its name.
class CompletionTask : public TileTask
{
public:
    CompletionTask(int name, const std::shared_ptr<TileSource>& source, std::vector<int>& log)
        : TileTask(TileID(0, 0, 0), source), name(name), log(log)
    {
    }
    void complete(TileTask& /*mainTask*/) override { log.push_back(name); }

    int name;
    std::vector<int>& log;
};

std::vector<char> Png(uint8_t red, int side = 2)
{
    const uint8_t rgba[4] = {red, 20, 30, 255};
    std::vector<uint8_t> png = EncodeUniformPng(uint32_t(side), uint32_t(side), rgba);
    return std::vector<char>(png.begin(), png.end());
}

class TileSourceTest : public ::testing::Test
{
protected:
    std::shared_ptr<RasterSource> raster(ZoomOptions zoom = ZoomOptions{}, bool geometry = true)
    {
        auto made = std::make_shared<RasterSource>("raster", nullptr, zoom, TextureSettings{});
        if (geometry)
            made->generateGeometry(true);
        return made;
    }
    // Loads the bytes into the task and builds it as a worker would.
    void build(const std::shared_ptr<TileTask>& task, std::vector<char> bytes)
    {
        auto& binary = static_cast<BinaryTileTask&>(*task);
        task->startedLoading();
        if (!bytes.empty())
            binary.setRawTileData(std::make_shared<std::vector<char>>(std::move(bytes)));
        task->process(styler);
    }

    Platform platform;
    Scene scene{platform, nullptr};
    TileStyler styler{scene};
};
} // namespace

TEST_F(TileSourceTest, TaskStates)
{
    auto source = std::make_shared<TileSource>("plain", nullptr, ZoomOptions{});
    BinaryTileTask task(TileID(1, 2, 3), source);
    EXPECT_FALSE(task.isReady());
    EXPECT_TRUE(task.needsLoading());
    EXPECT_EQ(task.getSourceId(), source->getId());
    EXPECT_EQ(task.getSourceGeneration(), 1);

    // Bytes exist but none of them: no data; one byte is data.
    task.setRawTileData(std::make_shared<std::vector<char>>());
    EXPECT_FALSE(task.hasData());
    BinaryTileTask oneByte(TileID(1, 2, 3), source);
    oneByte.setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
    EXPECT_TRUE(oneByte.hasData());

    // The plain source parses nothing: cancelled, not ready.
    oneByte.startedLoading();
    oneByte.process(styler);
    EXPECT_TRUE(oneByte.isCancelled());
    EXPECT_FALSE(oneByte.isReady());
    EXPECT_EQ(oneByte.getTile(), nullptr);

    // A task whose source is gone is left as it was.
    auto orphan = std::make_shared<BinaryTileTask>(TileID(1, 2, 3), source);
    orphan->setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
    orphan->startedLoading();
    source.reset();
    orphan->process(styler);
    EXPECT_FALSE(orphan->isCancelled());
    EXPECT_FALSE(orphan->isReady());
}

TEST_F(TileSourceTest, CompletionAndTakingTheTile)
{
    std::vector<int> log;
    auto rasters = raster();
    auto task = rasters->createTask(TileID(1, 2, 3));
    // Without sub-tasks completing only attaches the task's own texture.
    build(task, Png(10));
    ASSERT_TRUE(task->isReady());
    task->getSubTasks().push_back(std::make_shared<CompletionTask>(1, rasters, log));
    task->getSubTasks().push_back(std::make_shared<CompletionTask>(2, rasters, log));
    task->complete();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    std::unique_ptr<Tile> tile = task->getTile();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->rasters.size(), 1u);
    EXPECT_EQ(task->getTile(), nullptr);
    EXPECT_TRUE(task->isReady());
}

TEST_F(TileSourceTest, LoadingThroughTheChain)
{
    int answers = 0;
    TileTaskCb callback = [&](std::shared_ptr<TileTask>) { ++answers; };

    // Without a chain the task is neither loaded nor answered, even with data; its sub-task goes
    // to its own source.
    auto bare = std::make_shared<TileSource>("bare", nullptr, ZoomOptions{});
    auto other = std::make_shared<FakeSource>("other", ZoomOptions{});
    auto task = std::make_shared<BinaryTileTask>(TileID(1, 2, 3), bare);
    task->setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
    task->startedLoading();
    task->getSubTasks().push_back(std::make_shared<BinaryTileTask>(TileID(0, 1, 2), other));
    bare->loadTileData(task, callback);
    EXPECT_EQ(answers, 0);
    ASSERT_EQ(other->loads.size(), 1u);
    EXPECT_EQ(other->loads[0], TileID(0, 1, 2));

    // A link that starts the load clears needsLoading; one that does not leaves it.
    for (bool starts : {true, false})
    {
        auto link = std::make_unique<CountingLink>(starts);
        CountingLink* counting = link.get();
        auto chained = std::make_shared<TileSource>("chained", std::move(link), ZoomOptions{});
        auto loading = chained->createTask(TileID(1, 2, 3));
        chained->loadTileData(loading, callback);
        EXPECT_EQ(counting->loads, 1);
        EXPECT_EQ(loading->needsLoading(), !starts);
        chained->cancelLoadingTile(*loading);
        EXPECT_EQ(counting->cancels, 1);
        chained->clearData();
        EXPECT_EQ(counting->clears, 1);
        EXPECT_EQ(chained->getGeneration(), 2);
    }
    EXPECT_EQ(answers, 0);

    // A loaded task with data is answered at once, without a new load.
    auto link = std::make_unique<CountingLink>(true);
    CountingLink* counting = link.get();
    auto chained = std::make_shared<TileSource>("chained", std::move(link), ZoomOptions{});
    auto loaded = std::static_pointer_cast<BinaryTileTask>(chained->createTask(TileID(1, 2, 3)));
    loaded->startedLoading();
    loaded->setRawTileData(std::make_shared<std::vector<char>>(1, 'x'));
    chained->loadTileData(loaded, callback);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(counting->loads, 0);
}

TEST_F(TileSourceTest, SourceOptions)
{
    struct Case
    {
        int size;
        int32_t bias;
    };
    const Case cases[] = {{0, 0}, {300, 0}, {256, 0}, {512, 1}, {1024, 2}, {128, -1}, {-256, 0}, {1, -8}};
    for (const Case& c : cases)
        EXPECT_EQ(TileSource::zoomBiasFromTileSize(c.size), c.bias) << c.size;

    TileSource a("a", nullptr, ZoomOptions{});
    TileSource b("b", nullptr, ZoomOptions{});
    EXPECT_EQ(b.getId(), a.getId() + 1);
    a.clearData();
    EXPECT_EQ(a.getGeneration(), 2);
    EXPECT_STREQ(a.mimeType(), "application/vnd.mapbox-vector-tile");
    EXPECT_STREQ(raster()->mimeType(), "image/png");
}

TEST_F(TileSourceTest, AttachingRasterSourcesNarrowsTheDisplayRange)
{
    struct Case
    {
        int32_t sourceMin, sourceMax, rasterMin, rasterMax;
        int32_t min, max;
    };
    // -1 is no limit: a raster source without a maximum keeps the source's 12, and the other way
    // round.
    const Case cases[] = {
        {-1, 12, 3, -1, 3, 12}, {3, -1, -1, 12, 3, 12}, {-1, -1, -1, -1, -1, -1}, {2, 15, 5, 10, 5, 10}};
    for (const Case& c : cases)
    {
        auto source = std::make_shared<TileSource>("s", nullptr, ZoomOptions{c.sourceMin, c.sourceMax, 18, 0});
        source->addRasterSource(raster(ZoomOptions{c.rasterMin, c.rasterMax, 18, 0}));
        EXPECT_EQ(source->getZoomOptions().minDisplayZoom, c.min);
        EXPECT_EQ(source->getZoomOptions().maxDisplayZoom, c.max);
        EXPECT_EQ(source->getRasterSources().size(), 1u);
    }
    auto source = std::make_shared<TileSource>("s", nullptr, ZoomOptions{-1, 12, 18, 0});
    source->addRasterSource(std::make_shared<TileSource>("plain", nullptr, ZoomOptions{5, 8, 18, 0}));
    source->addRasterSource(nullptr);
    EXPECT_TRUE(source->getRasterSources().empty());
    EXPECT_EQ(source->getZoomOptions().minDisplayZoom, -1);
    EXPECT_EQ(source->getZoomOptions().maxDisplayZoom, 12);
}

TEST_F(TileSourceTest, RasterSubTasksFollowTheRasterSourcesZooms)
{
    auto rasters = raster(ZoomOptions{-1, -1, 14, 0});
    auto main = std::make_shared<TileSource>("main", nullptr, ZoomOptions{});
    main->addRasterSource(rasters);
    auto task = main->createTask(TileID(100, 200, 16));
    ASSERT_EQ(task->getSubTasks().size(), 1u);
    const TileID sub = task->getSubTasks()[0]->getId();
    EXPECT_EQ(sub, TileID(25, 50, 14, 16));
    EXPECT_TRUE(static_cast<RasterTileTask&>(*task->getSubTasks()[0]).isSubTask());

    // The sub-task's texture is attached to the main task's tile.
    auto square = raster();
    auto carrier = square->createTask(TileID(100, 200, 16));
    auto subTask = std::static_pointer_cast<RasterTileTask>(task->getSubTasks()[0]);
    build(subTask, Png(77));
    EXPECT_TRUE(subTask->isReady());
    EXPECT_FALSE(subTask->isBuilt());
    build(carrier, Png(10));
    subTask->complete(*carrier);
    ASSERT_EQ(carrier->peekTile()->rasters.size(), 1u);
    EXPECT_EQ(carrier->peekTile()->rasters[0].tileID, TileID(25, 50, 14, 16));
    EXPECT_EQ(carrier->peekTile()->rasters[0].texture, rasters->findTexture(TileID(25, 50, 14)));
}

TEST_F(TileSourceTest, RasterTexturesAreSharedAndLiveAsLongAsTheirUsers)
{
    auto rasters = raster();
    const TileID id(5, 6, 7);
    auto first = rasters->createTask(id);
    auto second = rasters->createTask(id);
    EXPECT_TRUE(first->needsLoading());
    build(first, Png(10));
    build(second, Png(200));
    first->complete();
    second->complete();
    std::unique_ptr<Tile> one = first->getTile();
    std::unique_ptr<Tile> two = second->getTile();
    // The second completion found the first's texture; its own decoded one was dropped.
    ASSERT_EQ(one->rasters.size(), 1u);
    ASSERT_EQ(two->rasters.size(), 1u);
    EXPECT_EQ(one->rasters[0].texture, two->rasters[0].texture);
    EXPECT_EQ(one->rasters[0].texture->getPixels()[0], 10);
    EXPECT_EQ(rasters->textureCacheSize(), 1u);

    // While the texture lives a new task needs no download and completes with it.
    auto cached = rasters->createTask(id);
    EXPECT_FALSE(cached->needsLoading());
    EXPECT_TRUE(cached->hasData());
    cached->process(styler);
    cached->complete();
    EXPECT_EQ(cached->getTile()->rasters[0].texture, one->rasters[0].texture);

    // Once every user is gone the entry is gone; the next task loads again.
    one.reset();
    two.reset();
    cached.reset();
    EXPECT_EQ(rasters->textureCacheSize(), 0u);
    EXPECT_EQ(rasters->findTexture(id), nullptr);
    EXPECT_TRUE(rasters->createTask(id)->needsLoading());
}

TEST_F(TileSourceTest, MissingImagesGiveTheEmptyTexture)
{
    auto rasters = raster();
    // A download that brought nothing: the wrapped callback gives the empty texture and hands the
    // task on as data, not as a cancelled task.
    auto failed = rasters->createTask(TileID(1, 1, 2));
    std::shared_ptr<TileTask> answered;
    auto chained = std::make_shared<RasterSource>("raster", std::make_unique<CountingLink>(true, true), ZoomOptions{},
                                                  TextureSettings{});
    chained->generateGeometry(true);
    auto task = chained->createTask(TileID(1, 1, 2));
    chained->loadTileData(task, [&](std::shared_ptr<TileTask> t) { answered = t; });
    ASSERT_EQ(answered, task);
    EXPECT_TRUE(task->hasData());
    const Raster* empty = static_cast<RasterTileTask&>(*task).getRaster();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->texture, chained->getEmptyTexture());
    task->process(styler);
    task->complete();
    std::unique_ptr<Tile> tile = task->getTile();
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(task->isCancelled());
    ASSERT_EQ(tile->rasters.size(), 1u);
    EXPECT_EQ(tile->rasters[0].texture->getWidth(), 1);
    EXPECT_EQ(tile->rasters[0].texture->getPixels()[3], 0);

    // A worker given no bytes does the same; bytes that are no image give the 1 x 1 fallback.
    build(failed, {});
    failed->complete();
    EXPECT_EQ(failed->getTile()->rasters[0].texture, rasters->getEmptyTexture());
    auto garbage = rasters->createTask(TileID(2, 1, 2));
    build(garbage, std::vector<char>(100, 'g'));
    garbage->complete();
    EXPECT_EQ(garbage->getTile()->rasters[0].texture->getWidth(), 1);

    struct Case
    {
        GLenum format;
        size_t bytes;
    };
    const Case cases[] = {{GL_RGB, 3}, {GL_RGBA, 4}, {GL_RED, 4}};
    for (const Case& c : cases)
    {
        TextureSettings settings;
        settings.format = c.format;
        RasterSource source("r", nullptr, ZoomOptions{}, settings);
        EXPECT_EQ(source.getEmptyTexture()->getPixelSize(), c.bytes) << c.format;
    }
}

// Tile images are refused past 1024 pixels a side, from the header; what a texture reserves of the
// decoded-byte bound is its own size, held until its last user lets go.
TEST_F(TileSourceTest, RasterTilesAreBoundedBySideAndHoldTheirBytes)
{
    struct Case
    {
        int width;
        int height;
        size_t reserved; // 0 when refused
        const char* because;
    };
    const Case cases[] = {
        {1024, 1024, 1024 * 1024 * 4, ""},
        {1025, 1, 0, "Raster tile of 1025 x 1 pixels refused: more than 1024 a side\n"},
        {1, 1025, 0, "Raster tile of 1 x 1025 pixels refused: more than 1024 a side\n"},
        {8192, 8192, 0, "Raster tile of 8192 x 8192 pixels refused: more than 1024 a side\n"},
    };
    auto rasters = raster();
    const size_t before = RasterSource::decodedBytes();
    const uint8_t rgba[4] = {1, 2, 3, 255};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.because);
        const std::vector<uint8_t> png = EncodeUniformPng(uint32_t(c.width), uint32_t(c.height), rgba);
        LogCapture log;
        auto task = rasters->createTask(TileID(3, 3, 4));
        build(task, std::vector<char>(png.begin(), png.end()));
        task->complete();
        std::unique_ptr<Tile> tile = task->getTile();
        ASSERT_EQ(tile->rasters.size(), 1u);
        EXPECT_EQ(log.Text(), c.because);
        EXPECT_EQ(RasterSource::decodedBytes() - before, c.reserved);
        if (c.reserved == 0)
            EXPECT_EQ(tile->rasters[0].texture, rasters->getEmptyTexture());
        else
            EXPECT_EQ(tile->rasters[0].texture->getWidth(), c.width);
        task.reset();
        tile.reset();
        EXPECT_EQ(RasterSource::decodedBytes(), before);
    }
    // A header that claims a megapixel over bytes that do not decode holds the fallback pixel only.
    std::vector<uint8_t> broken = EncodeUniformPng(1024, 1024, rgba);
    broken.resize(60);
    std::unique_ptr<Texture> fallback = rasters->createTexture(std::vector<char>(broken.begin(), broken.end()));
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->getWidth(), 1);
    EXPECT_EQ(RasterSource::decodedBytes() - before, 4u);
    fallback.reset();
    EXPECT_EQ(RasterSource::decodedBytes(), before);
}

TEST_F(TileSourceTest, RasterGeometry)
{
    auto rasters = raster(ZoomOptions{}, false);
    EXPECT_EQ(rasters->getTileData(), nullptr);
    rasters->generateGeometry(true);
    std::shared_ptr<TileData> square = rasters->getTileData();
    ASSERT_NE(square, nullptr);
    ASSERT_EQ(square->layers.size(), 1u);
    EXPECT_EQ(square->layers[0].name, "");
    ASSERT_EQ(square->layers[0].features.size(), 1u);
    const TileDataFeature& feature = square->layers[0].features[0];
    EXPECT_EQ(feature.geometryType, GeometryType::polygons);
    ASSERT_EQ(feature.polygons.size(), 1u);
    ASSERT_EQ(feature.polygons[0].size(), 1u);
    EXPECT_EQ(feature.polygons[0][0].size(), 5u);
    rasters->generateGeometry(false);
    EXPECT_EQ(rasters->getTileData(), square);
    EXPECT_FALSE(rasters->getGeneratesGeometry());

    // Without geometry a main task has no tile to build.
    auto flat = raster(ZoomOptions{}, false);
    auto task = flat->createTask(TileID(1, 1, 2));
    build(task, Png(1));
    EXPECT_TRUE(task->isCancelled());
}

TEST_F(TileSourceTest, TexturesReleasedOnOtherThreadsWhileTheCacheIsUsed)
{
    // Last releases erase cache entries on worker threads while the main thread looks up and
    // caches textures of the same tiles.
    auto rasters = raster();
    std::atomic<bool> done{false};
    std::vector<std::shared_ptr<Texture>> handOver[2];
    std::mutex handOverLock;
    std::vector<std::thread> releasers;
    for (int t = 0; t < 2; ++t)
        releasers.emplace_back([&, t] {
            while (!done.load())
            {
                std::vector<std::shared_ptr<Texture>> mine;
                {
                    std::lock_guard<std::mutex> lock(handOverLock);
                    mine.swap(handOver[t]);
                }
                mine.clear();
                std::this_thread::yield();
            }
        });
    const std::vector<char> png = Png(5, 1);
    for (int i = 0; i < 600; ++i)
    {
        const TileID id(i % 5, 0, 3);
        auto task = rasters->createTask(id);
        if (task->needsLoading())
        {
            build(task, png);
            task->complete();
        }
        else
        {
            task->process(styler);
            task->complete();
        }
        std::unique_ptr<Tile> tile = task->getTile();
        ASSERT_EQ(tile->rasters.size(), 1u);
        std::lock_guard<std::mutex> lock(handOverLock);
        handOver[i % 2].push_back(tile->rasters[0].texture);
    }
    done.store(true);
    for (auto& releaser : releasers)
        releaser.join();
    for (auto& list : handOver)
        list.clear();
    EXPECT_EQ(rasters->textureCacheSize(), 0u);
    // A texture that outlives its source only destroys itself on release.
    auto task = rasters->createTask(TileID(9, 9, 4));
    build(task, png);
    task->complete();
    std::shared_ptr<Texture> survivor = task->getTile()->rasters[0].texture;
    task.reset();
    rasters.reset();
    survivor.reset();
}
