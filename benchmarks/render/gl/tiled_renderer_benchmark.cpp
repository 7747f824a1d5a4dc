#include "core/log.h"
#include "render/camera.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_state.h"
#include "render/gl/tiled_renderer.h"
#include "render/scene.h"
#include "scene/scene_desc.h"
#include "scene_render/render_desc.h"
#include "support/gl/gl_context.h"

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
void AddBox(SceneMesh& mesh, const glm::vec3& lo, const glm::vec3& hi)
{
    const glm::vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                            {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {3, 7, 6, 2}, {0, 1, 5, 4}};
    for (const auto& face : faces)
    {
        const glm::vec3 normal = glm::normalize(glm::cross(p[face[1]] - p[face[0]], p[face[2]] - p[face[0]]));
        for (int corner : {face[0], face[1], face[2], face[0], face[2], face[3]})
        {
            mesh.vertices.push_back(p[corner]);
            mesh.normals.push_back(normal);
        }
    }
}

// A ground plane and a city-like grid of boxes of random heights over [-1, 1]: twelve
// triangles per box, spread over four materials. Null when the scene does not build.
std::unique_ptr<Scene> CityScene(int boxesPerSide)
{
    auto scene = std::make_unique<Scene>();
    SceneMesh* ground = scene->AddMesh(Material{});
    const glm::vec3 corners[] = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                                 {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    for (const glm::vec3& corner : corners)
    {
        ground->vertices.push_back(corner);
        ground->normals.emplace_back(0.0f, 1.0f, 0.0f);
    }
    ground->isGround = 1;

    std::mt19937 random(7);
    std::uniform_real_distribution<float> height(0.02f, 0.3f);
    const float cell = 2.0f / static_cast<float>(boxesPerSide);
    for (int i = 0; i < boxesPerSide; ++i)
    {
        for (int j = 0; j < boxesPerSide; ++j)
        {
            Material material;
            material.albedo = glm::vec3(0.3f + 0.2f * static_cast<float>((i + j) % 4));
            SceneMesh* mesh = scene->GetMeshForMaterial(material);
            const glm::vec3 lo(-1.0f + cell * (static_cast<float>(i) + 0.15f), 0.0f,
                               -1.0f + cell * (static_cast<float>(j) + 0.15f));
            AddBox(*mesh, lo, lo + glm::vec3(cell * 0.7f, height(random), cell * 0.7f));
        }
    }
    if (!scene->Build())
        return nullptr;
    return scene;
}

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
    if (!scene)
    {
        state.SkipWithError("the scene did not build");
        return;
    }
    Camera camera(glm::vec3(0.0f, 1.2f, 1.6f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f);
    SceneDesc desc;
    desc.renderSettings.resolution = glm::vec2(256.0f, 192.0f);
    desc.renderSettings.tiles = glm::vec2(4.0f, 4.0f);
    desc.renderSettings.sampleCount = 1 << 20;
    const RenderSettings settings = ToRenderSettings(desc.renderSettings);
    const SkyParameters sky = ToSkyParameters(desc.sky);

    RenderPipeline pipeline;
    pipeline.Init(renderState, settings);
    TiledRenderer renderer(scene.get(), &camera);
    renderer.Init(renderState, settings);
    pipeline.Clear(renderState);
    renderer.PrepareState(renderState);

    // Compiling happens at the first draw: keep it out of the timing.
    renderer.RenderTile(pipeline, renderState, settings, sky);
    glFinish();
    for (auto _ : state)
    {
        for (int tile = 0; tile < 16; ++tile)
            renderer.RenderTile(pipeline, renderState, settings, sky);
        glFinish();
    }
    const double samplesPerPass = 256.0 * 192.0;
    state.counters["samples_per_second"] =
        benchmark::Counter(samplesPerPass * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(12 * boxesPerSide * boxesPerSide + 2);
    state.SetLabel(ThreadDescription() + ", " + context.Describe());

    renderer.Destroy(renderState);
    pipeline.Destroy(renderState);
}
// 29 x 29 boxes: about 10 000 triangles; 92 x 92: about 100 000.
BENCHMARK(BM_PathTracePass)->Arg(29)->Arg(92)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
