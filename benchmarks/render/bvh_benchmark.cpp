/*
 * Times acceleration structure builds over generated triangles: the Build() of a whole scene, and
 * the BuildBvh() of a single mesh with or without a worker pool. Both benchmarks create and
 * destroy their input while the timer is paused, so the measured time is that of the build call.
 * Each iteration starts from a fresh object, so no build sees the result of an earlier one.
 */
#include "core/async_worker.h"
#include "core/log.h"
#include "render/scene.h"
#include "triangle_soup.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// A city-like soup spread over a few materials above a ground plane.
void FillScene(Scene& scene, int triangles)
{
    SceneMesh* ground = scene.AddMesh(Material());
    ground->vertices = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                        {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    ground->normals.assign(6, glm::vec3(0, 1, 0));
    ground->isGround = 1;

    const int materials = 8;
    for (int m = 0; m < materials; ++m)
    {
        Material material;
        // Eight distinct greys, 0.1 to 0.8, so no two lookups below ask for the same material.
        material.albedo = glm::vec3(0.1f * static_cast<float>(m + 1));
        SceneMesh* mesh = scene.GetMeshForMaterial(material);
        // Integer division: 100000 triangles give 12500 a mesh, and a count that 8 does not divide
        // would lose its remainder. The seeds 1 to 8 give the meshes different triangles.
        mesh->vertices = TriangleSoup(triangles / materials, static_cast<uint32_t>(m + 1));
        mesh->normals.assign(mesh->vertices.size(), glm::vec3(0, 1, 0));
    }
}

void BM_SceneBuild(benchmark::State& state)
{
    SetLogEnabled(false);
    const int triangles = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        Scene* scene = new Scene();
        FillScene(*scene, triangles);
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene->Build());
        state.PauseTiming();
        delete scene;
        state.ResumeTiming();
    }
    // The ground's two triangles are not counted.
    state.SetItemsProcessed(state.iterations() * triangles);
}
BENCHMARK(BM_SceneBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One mesh's tree, from its triangles, on the given number of threads: the calling one and a pool
// of the others. BM_EmbreeBuild builds the same triangles, when Embree is installed.
void BM_MeshBvhBuild(benchmark::State& state)
{
    const int triangles = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::vector<glm::vec3> vertices = TriangleSoup(triangles, 1);
    // For 8 threads the pool gets 7 workers; for 1 there is no pool and BuildBvh receives a null
    // pointer.
    std::unique_ptr<AsyncWorker> pool = threads > 1 ? std::make_unique<AsyncWorker>(threads - 1) : nullptr;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mesh = std::make_unique<SceneMesh>();
        // A copy, made off the clock, so that each iteration builds from the same vertices in the
        // same order.
        mesh->vertices = vertices;
        state.ResumeTiming();
        mesh->BuildBvh(kMaxCombinedBvhDepth, pool.get());
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * triangles);
}
BENCHMARK(BM_MeshBvhBuild)->Args({1000000, 1})->Args({1000000, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
