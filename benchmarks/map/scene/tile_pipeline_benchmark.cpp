#include "map/engine/map_projection.h"
#include "map/engine/platform.h"
#include "map/engine/view.h"
#include "map/scene/network_data_source.h"
#include "map/scene/raster_source.h"
#include "map/scene/raster_tile_task.h"
#include "map/scene/scene.h"
#include "map/scene/tile_manager.h"
#include "map/scene/tile_worker.h"
#include "support/http_server.h"
#include "support/png.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace MapEngine;

namespace
{
std::string TilePath(TileID id)
{
    return "/" + std::to_string(int(id.z)) + "/" + std::to_string(id.x) + "/" + std::to_string(id.y) + ".png";
}

// A base-map-like tile: flat land and water areas, a few roads, and a little grain, which makes
// it about as large as a real one (tens of kilobytes).
std::string MapTilePng(TileID id)
{
    const std::vector<uint8_t> png = EncodePng(256, 256, [&](int column, int row, uint8_t* rgba) {
        const bool water = (column - 40 * (id.x % 5)) * (column - 128) + (row - 30 * (id.y % 7)) * (row - 90) < 3000;
        const bool road = (column + 2 * row + id.x) % 61 < 3 || (3 * column - row + id.y) % 89 < 2;
        const uint8_t grain = uint8_t((column * 7919 + row * 104729 + id.x * 31) % 9);
        if (road)
        {
            rgba[0] = rgba[1] = rgba[2] = uint8_t(250 - grain);
        }
        else if (water)
        {
            rgba[0] = 170;
            rgba[1] = uint8_t(205 + grain);
            rgba[2] = 230;
        }
        else
        {
            rgba[0] = uint8_t(238 - grain);
            rgba[1] = uint8_t(234 - grain);
            rgba[2] = 222;
        }
        rgba[3] = 255;
    });
    return std::string(png.begin(), png.end());
}

// The 1400 x 800 view of the application's map window at zoom 15, and a view far from it.
struct Views
{
    View home{1400, 800};
    View away{1400, 800};
    std::set<TileID> homeTiles;

    Views()
    {
        const glm::dvec2 centre = MapProjection::lngLatToMeters(-122.42, 37.77);
        home.setZoom(15.0f);
        home.setPosition(centre.x, centre.y);
        home.update();
        const glm::dvec2 far = MapProjection::lngLatToMeters(139.7, 35.7);
        away.setZoom(15.0f);
        away.setPosition(far.x, far.y);
        away.update();
        home.getVisibleTiles([&](TileID id) { homeTiles.insert(id); });
    }
};

HttpTestServer& tileServer(const Views& views)
{
    static HttpTestServer server;
    static bool routed = false;
    if (!routed)
    {
        routed = true;
        for (const View* view : {&views.home, &views.away})
            view->getVisibleTiles([&](TileID id) { server.Route(TilePath(id), HttpTestResponse::Ok(MapTilePng(id))); });
    }
    return server;
}

// The pipeline as the map scene holds it: URL threads, tile workers, one raster source, the manager.
struct Pipeline
{
    Platform platform;
    Scene scene{platform, nullptr};
    TileWorker worker;
    std::shared_ptr<RasterSource> source;
    std::unique_ptr<TileManager> manager;

    Pipeline(HttpTestServer& server, int threads) : worker(platform, threads)
    {
        worker.setScene(scene);
        worker.startProcessing();
        source = std::make_shared<RasterSource>(
            "basemap", std::make_unique<NetworkDataSource>(platform, server.Url("/{z}/{x}/{y}.png"), UrlOptions{}),
            ZoomOptions{}, TextureSettings{});
        source->generateGeometry(true);
        reset();
    }
    ~Pipeline()
    {
        manager->cancelTileTasks();
        manager.reset();
    }
    // A manager with nothing held or cached, over the same source.
    void reset()
    {
        if (manager)
            manager->cancelTileTasks();
        manager = std::make_unique<TileManager>(platform, worker);
        manager->setTileSources({source});
    }
    // Frames of a fast display until every visible tile is drawable.
    bool load(const View& view)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do
        {
            manager->updateTileSets(view);
            if (!manager->hasLoadingTiles())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
};

// From the first request to every tile drawable, nothing cached (each iteration starts a new
// manager; the source's textures are all released first).
void BM_ViewFromNetwork(benchmark::State& state)
{
    static Views views;
    HttpTestServer& server = tileServer(views);
    Pipeline pipeline(server, int(state.range(0)));
    for (auto _ : state)
    {
        state.PauseTiming();
        pipeline.reset();
        state.ResumeTiming();
        if (!pipeline.load(views.home))
            state.SkipWithError("tiles did not load");
    }
    state.counters["tiles"] = double(views.homeTiles.size());
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(views.homeTiles.size()));
}
BENCHMARK(BM_ViewFromNetwork)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same view again after a pan away: every tile from the manager's cache, no request.
void BM_ViewFromCache(benchmark::State& state)
{
    static Views views;
    HttpTestServer& server = tileServer(views);
    Pipeline pipeline(server, 2);
    for (auto _ : state)
    {
        state.PauseTiming();
        pipeline.reset();
        if (!pipeline.load(views.home) || !pipeline.load(views.away))
            state.SkipWithError("tiles did not load");
        state.ResumeTiming();
        if (!pipeline.load(views.home))
            state.SkipWithError("tiles did not come back");
    }
    state.counters["tiles"] = double(views.homeTiles.size());
}
// A fixed count: each return is timed in microseconds but needs two full loads before it.
BENCHMARK(BM_ViewFromCache)->Iterations(40)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The tile workers alone: 40 downloaded tiles decoded and built, on one and on two threads.
// Efficiency is the one-thread time over twice the two-thread time (the one-thread case runs first).
double g_oneThreadSeconds = 0.0;

void BM_TileWorkers(benchmark::State& state)
{
    static Views views;
    const int threads = int(state.range(0));
    std::vector<std::shared_ptr<std::vector<char>>> images;
    for (const TileID& id : views.homeTiles)
    {
        const std::string png = MapTilePng(id);
        images.push_back(std::make_shared<std::vector<char>>(png.begin(), png.end()));
    }
    Platform platform;
    Scene scene(platform, nullptr);
    TileWorker worker(platform, threads);
    worker.setScene(scene);
    auto source = std::make_shared<RasterSource>("basemap", nullptr, ZoomOptions{}, TextureSettings{});
    source->generateGeometry(true);
    size_t bytes = 0;
    for (const auto& image : images)
        bytes += image->size();
    std::vector<std::shared_ptr<TileTask>> tasks;
    double seconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        tasks.clear();
        int x = 0;
        for (const auto& image : images)
        {
            auto task = source->createTask(TileID(x++, 0, 10));
            static_cast<BinaryTileTask&>(*task).setRawTileData(image);
            task->startedLoading();
            tasks.push_back(task);
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& task : tasks)
            worker.enqueue(task);
        worker.startProcessing();
        for (const auto& task : tasks)
            while (!task->isBuilt())
                std::this_thread::yield();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perIteration = state.iterations() > 0 ? seconds / double(state.iterations()) : 0.0;
    if (threads == 1)
        g_oneThreadSeconds = perIteration;
    else if (perIteration > 0.0 && g_oneThreadSeconds > 0.0)
        state.counters["efficiency"] = g_oneThreadSeconds / (double(threads) * perIteration);
    state.counters["tiles"] = double(images.size());
    state.counters["png_kib_per_tile"] = double(bytes) / double(images.size()) / 1024.0;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(images.size()));
}
BENCHMARK(BM_TileWorkers)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
