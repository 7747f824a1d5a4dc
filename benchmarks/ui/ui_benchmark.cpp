// The per-frame cost of the undo recording and the unsaved mark (two whole-scene comparisons every
// frame on the main thread), the cost of one recorded state, and the placement of a tile mesh into
// the render scene that every tiling request's scene build does on a worker.
#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"
#include "ui/state/tile_placement.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{
// A scene like the built-in one: layers with a few matchers each.
SceneDesc SceneWithLayers(int count)
{
    SceneDesc scene;
    scene.layers.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        SceneDesc::LayerDesc& layer = scene.layers[static_cast<size_t>(i)];
        layer.name = "layer " + std::to_string(i);
        layer.matchersAny.resize(2);
        layer.matchersAny[0].key = "kind";
        layer.matchersAny[0].type = "Equals";
        layer.matchersAny[0].equals = "park";
        layer.matchersAny[1].key = "height";
        layer.matchersAny[1].type = "Range";
    }
    return scene;
}

void BM_FrameWithoutEdits(benchmark::State& state)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    frame.sceneDesc = SceneWithLayers(static_cast<int>(state.range(0)));
    frame.MarkSceneSaved();
    context.ui.PushUndoHistory(frame);
    for (auto _ : state)
    {
        context.ui.PushUndoHistory(frame);
        benchmark::DoNotOptimize(frame.hasUnsavedChanges);
    }
}
BENCHMARK(BM_FrameWithoutEdits)->Arg(11)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_FrameWithAnEdit(benchmark::State& state)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    frame.sceneDesc = SceneWithLayers(static_cast<int>(state.range(0)));
    frame.MarkSceneSaved();
    float value = 0.0f;
    for (auto _ : state)
    {
        frame.sceneDesc.sky.sunAzimuth = value += 1.0f;
        context.ui.PushUndoHistory(frame);
        if (frame.undoHistory.size() > 256)
        {
            state.PauseTiming();
            frame.undoHistory.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FrameWithAnEdit)->Arg(11)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One tile mesh of about n triangles in two materials, as the builders make them.
void BM_AppendTileMesh(benchmark::State& state)
{
    const int64_t triangles = state.range(0);
    TileMesh mesh;
    for (int64_t t = 0; t < triangles; ++t)
    {
        const float x = static_cast<float>(t % 1000) / 500.0f - 1.0f;
        const float y = static_cast<float>(t / 1000) / 500.0f - 1.0f;
        for (const glm::vec3& p :
             {glm::vec3(x, 0.1f, y), glm::vec3(x + 0.001f, 0.1f, y), glm::vec3(x, 0.1f, y + 0.001f)})
        {
            mesh.AppendIndex(static_cast<uint32_t>(mesh.positions.Count()));
            mesh.AppendPosition(p);
            mesh.AppendNormal(glm::vec3(0.0f, 1.0f, 0.0f));
        }
    }
    const uint32_t half = static_cast<uint32_t>(triangles / 2 * 3);
    const uint32_t end = static_cast<uint32_t>(triangles * 3);
    TileMeshPart first;
    first.material.roughness = 0.5f;
    first.endIndex = half;
    first.endVertex = half;
    TileMeshPart second;
    second.material.metallic = 1.0f;
    second.firstIndex = half;
    second.endIndex = end;
    second.firstVertex = half;
    second.endVertex = end;
    mesh.AppendPart(first);
    mesh.AppendPart(second);
    for (auto _ : state)
    {
        Scene scene;
        AppendTileMesh(scene, mesh, 3, 2, 0.125f);
        benchmark::DoNotOptimize(scene.meshes.data());
    }
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_AppendTileMesh)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
