#include "core/log.h"
#include "render/scene.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// A city-like soup: many small triangles spread over a few materials above a ground plane.
void FillScene(Scene& scene, int triangles)
{
    SceneMesh* ground = scene.AddMesh(Material());
    ground->vertices = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                        {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    ground->normals.assign(6, glm::vec3(0, 1, 0));
    ground->isGround = 1;

    std::mt19937 random(1);
    std::uniform_real_distribution<float> position(-10.0f, 10.0f);
    std::uniform_real_distribution<float> offset(-0.05f, 0.05f);
    const int materials = 8;
    for (int m = 0; m < materials; ++m)
    {
        Material material;
        material.albedo = glm::vec3(0.1f * static_cast<float>(m + 1));
        SceneMesh* mesh = scene.GetMeshForMaterial(material);
        const int count = triangles / materials;
        mesh->vertices.reserve(static_cast<size_t>(count) * 3);
        for (int t = 0; t < count; ++t)
        {
            const glm::vec3 a(position(random), position(random) * 0.1f + 1.0f, position(random));
            mesh->vertices.insert(mesh->vertices.end(),
                                  {a, a + glm::vec3(offset(random), offset(random), offset(random)),
                                   a + glm::vec3(offset(random), offset(random), offset(random))});
        }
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
    state.SetItemsProcessed(state.iterations() * triangles);
}
BENCHMARK(BM_SceneBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
} // namespace
