#include "core/log.h"
#include "render/camera.h"
#include "render/gl/buffer_upload_worker.h"
#include "render/gl/max_image_size.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_shaders.h"
#include "render/gl/render_state.h"
#include "render/gl/tiled_renderer.h"
#include "render/scene.h"
#include "scene/scene_desc.h"
#include "scene_render/render_desc.h"
#include "support/gl/arrival_cost.h"
#include "support/gl/gl_context.h"
#include "support/gl/render_scenes.h"

#include <benchmark/benchmark.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace
{
std::string ThreadDescription()
{
    const char* configured = std::getenv("LP_NUM_THREADS");
    if (configured)
        return std::string("llvmpipe threads ") + configured + " (LP_NUM_THREADS)";
    return "llvmpipe threads " + std::to_string(std::thread::hardware_concurrency()) + " (one per CPU)";
}

// CPU twin of the shaders' traversal over the benchmark view's primary rays (pixel centres of a
// 100 x 75 grid): nodes fetched per ray, with and without the skip of boxes beyond the nearest hit.
double NodesPerRay(const Scene& scene, const Camera& camera, float aspect, bool earlyExit)
{
    TraversalCounts counts;
    const int columns = 100, rows = 75;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const Ray ray = camera.GetRay(aspect, static_cast<float>(columns), static_cast<float>(rows),
                                          static_cast<float>(x), static_cast<float>(y));
            scene.Intersect(ray.origin, ray.direction, 1000000.0f, &counts, earlyExit);
        }
    return static_cast<double>(counts.nodes) / static_cast<double>(columns * rows);
}

// Calls until the last tile of the current pass is traced.
int TraceRestOfPass(TiledRenderer& renderer, RenderPipeline& pipeline, RenderState& renderState,
                    const RenderSettings& settings, const SkyParameters& sky)
{
    const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
    int calls = 0;
    do
    {
        renderer.RenderTile(pipeline, renderState, settings, sky);
        ++calls;
    } while (!(renderer.GetCursor().tileX == layout.tilesX - 1 && renderer.GetCursor().tileY == 0 &&
               renderer.TileDone(layout)));
    return calls;
}

// One pass over the image per iteration, one sample per pixel: the passes after the first, which
// also draws the denoiser's guides and is timed apart (first_pass_ms). Arguments: boxes per side
// of the city (29: about 10 000 triangles, 92: about 100 000), width, height, tile columns and
// rows, 1 for the traversal that skips boxes beyond the nearest hit, 0 for the one that visits
// every box the ray enters, and 1 for draws of as many tiles as the renderer joins, 0 for one
// tile a draw.
void PathTracePass(benchmark::State& state, bool arraysInBuffers)
{
    SetLogEnabled(false);
    HeadlessGlContext context;
    if (!context.Create())
    {
        state.SkipWithError(context.GetError().c_str());
        return;
    }
    RenderState renderState;
    renderState.Reset();
    renderState.SetCaching(true);

    const int boxesPerSide = static_cast<int>(state.range(0));
    const float width = static_cast<float>(state.range(1)), height = static_cast<float>(state.range(2));
    const int tilesX = static_cast<int>(state.range(3)), tilesY = static_cast<int>(state.range(4));
    const bool earlyExit = state.range(5) != 0;
    auto scene = CityScene(boxesPerSide);
    if (!scene)
    {
        state.SkipWithError("the scene does not build");
        return;
    }
    Camera camera(glm::vec3(0.0f, 1.2f, 1.6f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f);
    SceneDesc desc;
    desc.renderSettings.resolution = glm::vec2(width, height);
    desc.renderSettings.tiles = glm::vec2(static_cast<float>(tilesX), static_cast<float>(tilesY));
    desc.renderSettings.sampleCount = 1 << 20;
    const RenderSettings settings = ToRenderSettings(desc.renderSettings);
    const SkyParameters sky = ToSkyParameters(desc.sky);

    RenderPipeline pipeline;
    pipeline.Init(renderState, settings, arraysInBuffers);
    if (!earlyExit)
    {
        std::string text = kPathTraceFragmentShaderText;
        text.insert(text.find('\n') + 1,
                    std::string("#define FULL_TRAVERSAL\n") + (arraysInBuffers ? "#define SCENE_BUFFERS\n" : ""));
        pipeline.pathTraceShader.Destroy(renderState);
        pipeline.pathTraceShader.Load(kQuadVertexShaderText, text.c_str());
    }
    TiledRenderer renderer(scene.get(), &camera);
    if (state.range(6) == 0)
        renderer.drawPixels = 0;
    renderer.arraysInBuffers = arraysInBuffers;
    renderer.Init(pipeline, renderState, settings);
    pipeline.Clear(renderState);
    renderer.PrepareState(renderState);

    // Compiling happens at the first draws: keep it out of the timing.
    renderer.RenderTile(pipeline, renderState, settings, sky);
    glFinish();
    pipeline.Clear(renderState);
    renderer.Reset(settings);
    const auto firstStart = std::chrono::steady_clock::now();
    TraceRestOfPass(renderer, pipeline, renderState, settings, sky);
    glFinish();
    state.counters["first_pass_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
    int calls = 0;
    for (auto _ : state)
    {
        calls = TraceRestOfPass(renderer, pipeline, renderState, settings, sky);
        glFinish();
    }
    state.counters["draws_per_pass"] = static_cast<double>(calls);
    const double samplesPerPass = static_cast<double>(width) * static_cast<double>(height);
    state.counters["samples_per_second"] =
        benchmark::Counter(samplesPerPass * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(12 * boxesPerSide * boxesPerSide + 2);
    state.counters["primary_nodes_per_ray"] = NodesPerRay(*scene, camera, width / height, earlyExit);
    state.SetLabel(std::to_string(static_cast<int>(width)) + "x" + std::to_string(static_cast<int>(height)) + " in " +
                   std::to_string(tilesX) + "x" + std::to_string(tilesY) + " tiles, " +
                   (earlyExit ? "skipping boxes beyond the nearest hit" : "visiting every entered box") +
                   (state.range(6) == 0 ? ", a tile a draw" : ", tiles joined") +
                   (arraysInBuffers ? ", arrays in buffers" : "") + "; " + ThreadDescription() + ", " +
                   context.Describe());

    renderer.Destroy(renderState);
    pipeline.Destroy(renderState);
}
void BM_PathTracePass(benchmark::State& state) { PathTracePass(state, false); }
// The same with the scene's arrays in buffer textures, as the window has them with its upload worker.
void BM_PathTracePassFromBuffers(benchmark::State& state) { PathTracePass(state, true); }
// The renderer's default image: 800 x 600 in 8 x 4 tiles of 100 x 150 pixels, each tile several
// of llvmpipe's 64 x 64 bins, so its threads share a draw. The CPU column sums every thread of the
// process, llvmpipe's included: on a loaded machine it moves less than the real time.
BENCHMARK(BM_PathTracePass)
    ->Args({29, 800, 600, 8, 4, 1, 1})
    ->Args({29, 800, 600, 8, 4, 0, 1})
    ->Args({92, 800, 600, 8, 4, 1, 1})
    ->Args({92, 800, 600, 8, 4, 0, 1})
    ->Args({92, 800, 600, 8, 4, 1, 0})
    ->Args({92, 1600, 1000, 8, 4, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(1.0);
BENCHMARK(BM_PathTracePassFromBuffers)
    ->Args({29, 800, 600, 8, 4, 1, 1})
    ->Args({92, 800, 600, 8, 4, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(1.0);
// Smoke run only: at 256 x 192 in 4 x 4 tiles each tile fits one bin, so one rasteriser thread
// does all the work whatever the thread count.
BENCHMARK(BM_PathTracePass)
    ->Args({29, 256, 192, 4, 4, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A city-sized scene arriving while the ground plane's render goes on, as in the window: every
// frame steps the upload (arg 1 = 0: the textures made and filled a piece a frame on this
// context; 1: buffers made and filled by the upload worker on a shared context, polled) and
// traces a piece of the previous scene, then waits for the GL. Reports the main thread's longest
// frame and the time to arrival, then the first pass of the new scene. Arg 0: boxes per side of
// the city, 12 triangles a box (816: 8 million triangles, 1225: 18 million).
void BM_LargeSceneArrival(benchmark::State& state)
{
    SetLogEnabled(false);
    HeadlessGlContext context;
    if (!context.Create())
    {
        state.SkipWithError(context.GetError().c_str());
        return;
    }
    const bool worker = state.range(1) != 0;
    HeadlessGlContext uploadContext;
    BufferUploadWorker uploader;
    if (worker && (!uploadContext.CreateShared(context) || !uploader.Start([&] { return uploadContext.MakeCurrent(); },
                                                                           [&] { uploadContext.ReleaseCurrent(); })))
    {
        state.SkipWithError("no shared context for the upload worker");
        return;
    }
    const ArrayLimit limit(QueryMaxTextureSize(), worker ? QueryBufferTexels() : 0);
    const int boxesPerSide = static_cast<int>(state.range(0));
    auto scene = CityScene(boxesPerSide, 0.3f, limit);
    auto ground = CityScene(0, 0.3f, limit);
    if (!scene || !ground || worker != limit.InBuffers())
    {
        state.SkipWithError("the scene does not fit the arrays");
        return;
    }
    RenderState renderState;
    renderState.Reset();
    renderState.SetCaching(true);
    Camera camera(glm::vec3(0.0f, 1.2f, 1.6f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f);
    SceneDesc desc;
    const RenderSettings settings = ToRenderSettings(desc.renderSettings);
    const SkyParameters sky = ToSkyParameters(desc.sky);
    RenderPipeline pipeline;
    pipeline.Init(renderState, settings, worker);
    TiledRenderer previous(ground.get(), &camera);
    previous.arraysInBuffers = worker;
    previous.Init(pipeline, renderState, settings);
    previous.SetTraceBudget(0.025);
    WarmUp(previous, pipeline, renderState, settings, sky);
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    for (auto _ : state)
    {
        TiledRenderer renderer(scene.get(), &camera);
        renderer.arraysInBuffers = worker;
        const ArrivalCost arrival =
            MeasureSceneArrival(renderer, previous, worker ? &uploader : nullptr, pipeline, renderState, settings, sky);
        if (!arrival.ok)
        {
            renderer.Destroy(renderState);
            state.SkipWithError("the upload failed");
            break;
        }
        pipeline.Clear(renderState);
        renderer.PrepareState(renderState);
        const Clock::time_point pass = Clock::now();
        while (renderer.Stage() == RenderStage::Preview)
            renderer.RenderTile(pipeline, renderState, settings, sky);
        glFinish();
        state.counters["first_pass_s"] = seconds(pass);
        state.counters["arrival_s"] = arrival.seconds;
        state.counters["longest_frame_ms"] = 1000.0 * arrival.longestFrameSeconds;
        state.counters["frames"] = arrival.frames;
        renderer.Destroy(renderState);
    }
    state.counters["triangles"] = static_cast<double>(scene->TriangleCount());
    state.counters["array_side"] = limit.side;
    state.counters["buffer_texels"] = static_cast<double>(limit.bufferTexels);
    previous.Destroy(renderState);
    pipeline.Destroy(renderState);
    uploader.Stop();
}
BENCHMARK(BM_LargeSceneArrival)
    ->ArgNames({"boxes", "worker"})
    ->Args({816, 0})
    ->Args({816, 1})
    ->Args({1225, 0})
    ->Args({1225, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
} // namespace

BENCHMARK_MAIN();
