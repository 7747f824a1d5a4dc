#include "core/log.h"
#include "render/camera.h"
#include "render/gl/buffer_upload_worker.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/tiled_renderer.h"
#include "scene_render/render_desc.h"
#include "support/gl/arrival_cost.h"
#include "support/gl/gl_context.h"
#include "support/gl/render_scenes.h"
#include "support/http_server.h"
#include "support/mvt_writer.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "tiler/tile_loader.h"
#include "ui/state/tile_placement.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A 40-tile request (8 x 5 tiles, one vector source and the terrain) served over loopback, timed
// from Schedule to its completion callback with Update called back to back, so the figure is the
// loader's own work rather than a frame rate. The 3 x 3 city load also builds the render scene
// from the tiles, as the shell's build-scene task does.
namespace
{
constexpr uint32_t kZoom = 14;
constexpr uint32_t kX = 4824;
constexpr uint32_t kY = 6156;
constexpr int32_t kColumns = 8;
constexpr int32_t kRows = 5;

std::string Bytes(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

// A city-like tile: 400 buildings with a height each (downtown has six times as many).
std::string BuildingTile(uint32_t seed, int count = 400)
{
    std::mt19937 random(seed);
    PbfWriter buildings;
    buildings.BytesField(3, "kind").BytesField(3, "height");
    buildings.MessageField(4, MvtStringValue("building"));
    for (int i = 0; i < 16; ++i)
        buildings.MessageField(4, MvtDoubleValue(3.0 + i * 2.5));
    for (int i = 0; i < count; ++i)
    {
        int64_t x = static_cast<int64_t>(random() % 4000) + 48;
        int64_t y = static_cast<int64_t>(random() % 4000) + 48;
        MvtGeometry geometry;
        geometry.Ring({{x, y}, {x + 40, y}, {x + 40, y + 30}, {x + 20, y + 45}, {x, y + 30}});
        buildings.MessageField(2, MvtFeature(3, {0, 0, 1, 1 + random() % 16}, geometry));
    }
    buildings.VarintField(5, 4096);
    buildings.VarintField(15, 2);
    return Bytes(MvtTile({{"buildings", buildings}}));
}

// A 256 x 256 Terrarium tile of rolling hills.
std::string TerrainTileBytes(uint32_t seed)
{
    return Bytes(EncodePng(256, 256, [seed](int column, int row, uint8_t* rgba) {
        TerrariumColour(static_cast<int>(200 + (column * 7 + row * 3 + seed * 11) % 97), rgba);
    }));
}

struct Fixture
{
    Fixture()
    {
        SetLogEnabled(false);
        settings.vectorTileUrl = server.Url("");
        settings.streetsUrl = server.Url("");
        uint32_t seed = 1;
        for (int32_t i = 0; i < kColumns; ++i)
        {
            for (int32_t j = 0; j < kRows; ++j, ++seed)
            {
                const std::string tile =
                    "/" + std::to_string(kZoom) + "/" + std::to_string(kX + i) + "/" + std::to_string(kY + j);
                server.Route("/tilezen/vector/v1/256/all" + tile + ".mvt", HttpTestResponse::Ok(BuildingTile(seed)));
                server.Route("/tilezen/terrain/v1/260/terrarium" + tile + ".png",
                             HttpTestResponse::Ok(TerrainTileBytes(seed)));
            }
        }
        SceneDesc::LayerDesc layer;
        layer.source = kNextzenSourceName;
        layer.layerKind = "buildings";
        layer.builderType = "Polygon";
        scene.layers.push_back(layer);
        scene.terrain.enabled = true;
        scene.terrain.extrusion = 1.0f;
    }

    HttpTestServer server;
    Settings settings;
    SceneDesc scene;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

uint64_t Cores() { return std::max<uint64_t>(1, std::thread::hardware_concurrency()); }

// The shell's build-scene task: the ground plane, every tile's mesh placed in the grid; then the
// build.
void AddRequestMeshes(Scene& scene, TileLoader& loader, const TaskDesc& request)
{
    SceneMesh* ground = scene.AddMesh(Material());
    ground->vertices = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                        {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    ground->normals.assign(6, glm::vec3(0, 1, 0));
    ground->isGround = 1;
    AppendRequestTiles(scene, loader, request);
}

void BuildRenderScene(TileLoader& loader, const TaskDesc& request)
{
    Scene scene;
    AddRequestMeshes(scene, loader, request);
    benchmark::DoNotOptimize(scene.Build());
}

// Schedules the request and steps the loader until it has ended; the scene build takes every mesh
// back to the pool, as the shell's does, and builds the render scene when asked to.
void RunRequest(TileLoader& loader, int32_t id, int32_t columns = kColumns, int32_t rows = kRows,
                bool renderScene = false)
{
    Fixture& fixture = Shared();
    TaskDesc* request = TaskDesc::Create(fixture.settings);
    request->SetScene(fixture.scene);
    request->tileX = static_cast<int32_t>(kX);
    request->tileY = static_cast<int32_t>(kY);
    request->zoom = static_cast<int32_t>(kZoom);
    request->tilesX = columns;
    request->tilesY = rows;
    request->id = id;
    bool ended = false;
    request->onDownloadFailed = [](const TileFailure&) {};
    request->onBuildScene = [request, &loader, renderScene] {
        if (renderScene)
        {
            BuildRenderScene(loader, *request);
            return;
        }
        for (const DataSource& source : request->dataSources)
        {
            for (int32_t i = 0; i < request->tilesX; ++i)
            {
                for (int32_t j = 0; j < request->tilesY; ++j)
                {
                    TileDesc tile;
                    tile.Init(kX + static_cast<uint32_t>(i), kY + static_cast<uint32_t>(j), kZoom);
                    loader.ReleaseMesh(loader.TakeMesh(GetTileCacheKey(source, tile), request->id));
                }
            }
        }
    };
    request->onComplete = [request, &ended] {
        ended = true;
        TaskDesc::Release(request);
    };
    request->onCancel = request->onComplete;
    loader.Schedule(*request);
    while (!ended)
    {
        loader.Update();
        std::this_thread::yield();
    }
}

void BM_FortyTilesUncached(benchmark::State& state)
{
    Shared();
    int32_t id = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto loader = std::make_unique<TileLoader>(Cores());
        state.ResumeTiming();
        RunRequest(*loader, ++id);
        state.PauseTiming();
        loader.reset();
        state.ResumeTiming();
    }
    state.counters["cores"] = static_cast<double>(Cores());
    state.counters["tiles/s"] =
        benchmark::Counter(40.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The request again and again once a first one has cached every tile.
void RunCached(benchmark::State& state, int32_t columns, int32_t rows, bool renderScene)
{
    Shared();
    TileLoader loader(Cores());
    int32_t id = 0;
    RunRequest(loader, ++id, columns, rows, renderScene);
    for (auto _ : state)
        RunRequest(loader, ++id, columns, rows, renderScene);
    state.counters["cores"] = static_cast<double>(Cores());
}

void BM_FortyTilesCached(benchmark::State& state)
{
    RunCached(state, kColumns, kRows, false);
    state.counters["tiles/s"] =
        benchmark::Counter(40.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The 3 x 3 city grid cached: the request is the render scene's build.
void BM_CityGridCached(benchmark::State& state) { RunCached(state, 3, 3, true); }

// A size of /proc/self/status in bytes ("VmHWM:", "VmRSS:"), or 0.
double StatusBytes(const char* field)
{
    double bytes = 0.0;
    if (FILE* status = std::fopen("/proc/self/status", "r"))
    {
        char line[256];
        while (std::fgets(line, sizeof(line), status))
            if (std::strncmp(line, field, std::strlen(field)) == 0)
                bytes = 1024.0 * std::strtod(line + std::strlen(field), nullptr);
        std::fclose(status);
    }
    return bytes;
}

// The peak resident size starts again from the present one.
void ResetPeak()
{
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w"))
    {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The built scene's arrival in the renderer, on a headless context, as the shell has it: its
// arrays filled by the upload worker on a shared context while the frames poll and render a
// piece of the previous scene (the ground plane), then the first pass of the default render,
// looking down on the scene's buildings at an angle. Reports the main thread's longest frame.
void MeasureArrival(benchmark::State& state, Scene& scene)
{
    HeadlessGlContext context;
    HeadlessGlContext uploadContext;
    BufferUploadWorker uploader;
    if (!context.Create() || !uploadContext.CreateShared(context) ||
        !uploader.Start([&] { return uploadContext.MakeCurrent(); }, [&] { uploadContext.ReleaseCurrent(); }))
    {
        state.counters["gl_skipped"] = 1;
        return;
    }
    RenderState renderState;
    renderState.Reset();
    renderState.SetCaching(true);
    Bounds buildings;
    for (const MemBlock<SceneMesh>& mesh : scene.meshes)
        if (!mesh->isGround)
            buildings.Grow(mesh->bounds);
    const glm::vec3 centre = buildings.Centroid();
    const float extent = std::max(1e-3f, buildings.max.x - buildings.min.x);
    Camera camera(centre + glm::vec3(0.0f, 0.5f, 0.6f) * extent, centre, 60.0f, 0.0f, 0.1f);
    SceneDesc desc;
    const RenderSettings settings = ToRenderSettings(desc.renderSettings);
    const SkyParameters sky = ToSkyParameters(desc.sky);
    RenderPipeline pipeline;
    pipeline.Init(renderState, settings, true);
    Scene ground;
    AddGroundPlane(ground);
    if (!ground.Build())
        return;
    TiledRenderer previous(&ground, &camera);
    previous.arraysInBuffers = true;
    previous.Init(pipeline, renderState, settings);
    previous.SetTraceBudget(0.025);
    WarmUp(previous, pipeline, renderState, settings, sky);
    TiledRenderer renderer(&scene, &camera);
    renderer.arraysInBuffers = true;
    const ArrivalCost arrival =
        MeasureSceneArrival(renderer, previous, &uploader, pipeline, renderState, settings, sky);
    state.counters["upload_s"] = arrival.seconds;
    state.counters["upload_longest_frame_ms"] = 1000.0 * arrival.longestFrameSeconds;
    state.counters["upload_frames"] = arrival.frames;
    if (arrival.ok)
    {
        pipeline.Clear(renderState);
        renderer.PrepareState(renderState);
        const auto pass = std::chrono::steady_clock::now();
        while (renderer.Stage() == RenderStage::Preview)
            renderer.RenderTile(pipeline, renderState, settings, sky);
        glFinish();
        state.counters["first_pass_s"] = SecondsSince(pass);
    }
    renderer.Destroy(renderState);
    previous.Destroy(renderState);
    pipeline.Destroy(renderState);
    uploader.Stop();
}

// An N x N grid of downtown-dense building tiles (eight tiles repeated) loaded over loopback, its
// render scene built as the shell builds it, exported as glTF and uploaded and traced once: the
// figures of a city-sized selection. One iteration a size; the 24 x 24 grid needs about 11 GB.
void BM_CityGridScale(benchmark::State& state)
{
    SetLogEnabled(false);
    const int32_t side = static_cast<int32_t>(state.range(0));
    constexpr uint32_t kGridX = 5200;
    constexpr uint32_t kGridY = 12600;
    constexpr uint32_t kGridZoom = 15;
    HttpTestServer server;
    std::vector<std::string> tiles;
    for (uint32_t seed = 1; seed <= 8; ++seed)
        tiles.push_back(BuildingTile(seed, 2400));
    for (int32_t i = 0; i < side; ++i)
        for (int32_t j = 0; j < side; ++j)
            server.Route("/tilezen/vector/v1/256/all/" + std::to_string(kGridZoom) + "/" + std::to_string(kGridX + i) +
                             "/" + std::to_string(kGridY + j) + ".mvt",
                         HttpTestResponse::Ok(tiles[static_cast<size_t>(i * 3 + j) % tiles.size()]));
    Settings settings;
    settings.vectorTileUrl = server.Url("");
    settings.streetsUrl = server.Url("");
    SceneDesc scene;
    SceneDesc::LayerDesc layer;
    layer.source = kNextzenSourceName;
    layer.layerKind = "buildings";
    layer.builderType = "Polygon";
    scene.layers.push_back(layer);

    for (auto _ : state)
    {
        TileLoader loader(Cores());
        TaskDesc* request = TaskDesc::Create(settings);
        request->SetScene(scene);
        request->tileX = static_cast<int32_t>(kGridX);
        request->tileY = static_cast<int32_t>(kGridY);
        request->zoom = static_cast<int32_t>(kGridZoom);
        request->tilesX = side;
        request->tilesY = side;
        request->id = 1;
        bool ended = false;
        std::unique_ptr<Scene> built;
        double loadSeconds = 0.0;
        double buildSeconds = 0.0;
        double before = 0.0;
        const auto start = std::chrono::steady_clock::now();
        request->onDownloadFailed = [](const TileFailure&) {};
        request->onBuildScene = [&] {
            loadSeconds = SecondsSince(start);
            const auto buildStart = std::chrono::steady_clock::now();
            built = std::make_unique<Scene>();
            AddRequestMeshes(*built, loader, *request);
            if (!built->Build(16384))
                built.reset();
            buildSeconds = SecondsSince(buildStart);
        };
        request->onComplete = [request, &ended] {
            ended = true;
            TaskDesc::Release(request);
        };
        request->onCancel = request->onComplete;
        before = StatusBytes("VmRSS:");
        ResetPeak();
        loader.Schedule(*request);
        while (!ended)
        {
            loader.Update();
            std::this_thread::yield();
        }
        const double peak = StatusBytes("VmHWM:") - before;
        if (!built)
        {
            state.SkipWithError("the scene did not build");
            break;
        }
        const double triangles = static_cast<double>(built->TriangleCount());
        TempDir dir;
        const double sceneBytes = StatusBytes("VmRSS:");
        ResetPeak();
        const auto exportStart = std::chrono::steady_clock::now();
        const bool exported = built->ExportGltf(dir.File("grid.gltf"));
        const double exportSeconds = SecondsSince(exportStart);
        const double exportPeak = StatusBytes("VmHWM:") - sceneBytes;
        const double fileBytes = static_cast<double>(std::filesystem::file_size(dir.File("grid.gltf")));
        if (!exported)
            state.SkipWithError("the export failed");
        state.counters["triangles"] = triangles;
        state.counters["load_s"] = loadSeconds;
        state.counters["build_s"] = buildSeconds;
        state.counters["peak_bytes_per_triangle"] = peak / triangles;
        state.counters["export_s"] = exportSeconds;
        state.counters["export_s_per_Mtri"] = exportSeconds / (triangles / 1e6);
        state.counters["export_peak_per_file"] = exportPeak / fileBytes;
        MeasureArrival(state, *built);
    }
}
} // namespace

BENCHMARK(BM_FortyTilesUncached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FortyTilesCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CityGridCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CityGridScale)->Arg(3)->Arg(16)->Arg(24)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
