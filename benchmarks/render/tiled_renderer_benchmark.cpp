/*
 * Measures how many path tracing samples per second the tiled renderer reaches on a headless GL
 * context, for two sizes of city. Context, state, scene, pipeline and renderer are set up in that
 * order, and one tile is drawn before the clock starts. Each iteration then issues a full pass of
 * tiles and waits for the GL to finish it.
 */
#include "core/log.h"
#include "render/camera.h"
#include "render/render_pipeline.h"
#include "render/render_state.h"
#include "render/scene.h"
#include "render/tiled_renderer.h"
#include "scene/scene_desc.h"
#include "support/gl_context.h"
#include "support/render_scenes.h"

#include <benchmark/benchmark.h>

#include <glm/geometric.hpp>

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

// One pass of 16 tiles over 256 x 192 pixels per iteration, one sample per pixel.
void BM_PathTracePass(benchmark::State& state)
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
    auto scene = CityScene(boxesPerSide);
    Camera camera(glm::vec3(0.0f, 1.2f, 1.6f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f);
    SceneDesc desc;
    desc.renderSettings.resolution = glm::vec2(256.0f, 192.0f);
    desc.renderSettings.tiles = glm::vec2(4.0f, 4.0f);
    // About a million samples, a goal set far above what a short run needs.
    desc.renderSettings.sampleCount = 1 << 20;

    RenderPipeline pipeline;
    pipeline.Init(renderState, desc.renderSettings);
    TiledRenderer renderer(scene.get(), &camera);
    renderer.Init(renderState, desc.renderSettings);
    pipeline.Clear(renderState);
    renderer.PrepareState(renderState);

    // Compiling happens at the first draw: keep it out of the timing.
    renderer.RenderTile(pipeline, renderState, desc.renderSettings, desc.sky);
    // Waits for the warm-up draw, so that none of its work runs into the first timed iteration.
    glFinish();
    for (auto _ : state)
    {
        // The 16 has to match the 4 x 4 tiles set above.
        for (int tile = 0; tile < 16; ++tile)
            renderer.RenderTile(pipeline, renderState, desc.renderSettings, desc.sky);
        // GL calls may return before the drawing is done; without this wait the loop could time
        // little more than their submission.
        glFinish();
    }
    // Has to match the resolution set above: 49152 samples a pass.
    const double samplesPerPass = 256.0 * 192.0;
    state.counters["samples_per_second"] =
        benchmark::Counter(samplesPerPass * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Twelve triangles a box and two for the ground: 10094 for 29 boxes a side, 101570 for 92.
    state.counters["triangles"] = static_cast<double>(12 * boxesPerSide * boxesPerSide + 2);
    state.SetLabel(ThreadDescription() + ", " + context.Describe());

    // Both are destroyed by hand while the context, declared before them, still exists.
    renderer.Destroy(renderState);
    pipeline.Destroy(renderState);
}
// 29 x 29 boxes: about 10 000 triangles; 92 x 92: about 100 000.
BENCHMARK(BM_PathTracePass)->Arg(29)->Arg(92)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
