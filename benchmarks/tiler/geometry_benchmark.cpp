/*
 * Times three pieces of geometry work: triangulating polygons, cutting them along a height map's
 * grid, and handing meshes out of a pool. The triangulation cases differ in the polygon they
 * generate, and all end in RunTriangulation, which does the timing. Inputs are built before the
 * timed loops, so their cost stays out of the figures. The pool is shared by every thread and run
 * of its benchmark.
 */
#include "tiler/geometry.h"
#include "tiler/tiler_mesh.h"
#include "tiler/triangulator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>

namespace
{
// A jagged closed outline around the tile's centre, like a detailed coastline.
TileLine JaggedRing(int count)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    TileLine ring;
    for (int i = 0; i < count; ++i)
    {
        // The jitter is at most 0.8 of a step, so angles keep rising and the outline cannot cross
        // itself. With 100 points a step is 3.6 degrees: point 0 falls within 0 to 2.88, point 1
        // starts at 3.6.
        float angle = 6.2831853f * (static_cast<float>(i) + 0.8f * unit(rng)) / static_cast<float>(count);
        float r = 0.8f + 0.1f * unit(rng);
        ring.emplace_back(r * std::cos(angle), r * std::sin(angle), 0.0f);
    }
    ring.push_back(ring.front());
    return ring;
}

void RunTriangulation(benchmark::State& state, const std::vector<TileLine>& polygon, int64_t points)
{
    // One triangulator serves all iterations, and the triangle count is read from its last result.
    Triangulator triangulator;
    for (auto _ : state)
    {
        triangulator.Triangulate(polygon);
        benchmark::DoNotOptimize(triangulator.indices.data());
    }
    state.SetItemsProcessed(state.iterations() * points);
    state.counters["triangles"] = static_cast<double>(triangulator.indices.size() / 3);
}

void Triangulation(benchmark::State& state)
{
    RunTriangulation(state, {JaggedRing(static_cast<int>(state.range(0)))}, state.range(0));
}
BENCHMARK(Triangulation)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A smooth outline: every corner is convex and nearly straight, the hardest case for an ear test that
// loses precision.
void TriangulationCircle(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // The first point is not repeated at the end here, unlike in JaggedRing, so the ring has
    // exactly count points.
    TileLine ring;
    for (int i = 0; i < count; ++i)
    {
        double angle = 6.283185307179586 * i / count;
        ring.emplace_back(static_cast<float>(0.9 * std::cos(angle)), static_cast<float>(0.9 * std::sin(angle)), 0.0f);
    }
    RunTriangulation(state, {ring}, count);
}
BENCHMARK(TriangulationCircle)->Arg(100000)->Unit(benchmark::kMillisecond);

// A tile-wide square holding a grid of small octagonal holes, like a field of courtyards or ponds.
void TriangulationHoles(benchmark::State& state)
{
    const int holes = static_cast<int>(state.range(0));
    // For 1000 holes this gives 32 columns and cells of 0.05625. The grid spans -0.9 to 0.9,
    // inside the square's 0.95, and a hole's radius of 0.3 cells leaves 0.4 cells between
    // neighbours.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(holes))));
    const float cell = 1.8f / static_cast<float>(columns);
    std::vector<TileLine> polygon{
        {{-0.95f, -0.95f, 0.0f}, {0.95f, -0.95f, 0.0f}, {0.95f, 0.95f, 0.0f}, {-0.95f, 0.95f, 0.0f}}};
    for (int h = 0; h < holes; ++h)
    {
        const float cx = -0.9f + cell * (static_cast<float>(h % columns) + 0.5f);
        const float cy = -0.9f + cell * (static_cast<float>(h / columns) + 0.5f);
        TileLine hole;
        for (int k = 0; k < 8; ++k)
        {
            float angle = 0.785398163f * static_cast<float>(k);
            hole.emplace_back(cx + 0.3f * cell * std::cos(angle), cy + 0.3f * cell * std::sin(angle), 0.0f);
        }
        polygon.push_back(hole);
    }
    RunTriangulation(state, polygon, 4 + 8 * holes);
}
BENCHMARK(TriangulationHoles)->Arg(1000)->Unit(benchmark::kMillisecond);

// A building-sized polygon and one covering most of the tile, each over a 256 x 256 height map.
void SubdivideToGridFullResolution(benchmark::State& state)
{
    // On a tile 2 units wide, the small square's side of 0.04 covers about 5 of 256 columns, the
    // large one's 1.8 about 230.
    float half = state.range(0) == 0 ? 0.02f : 0.9f;
    TileLine ring{
        {-half, -half, 0.0f}, {half, -half, 0.0f}, {half, half, 0.0f}, {-half, half, 0.0f}, {-half, -half, 0.0f}};
    TilePolygonList polygons{{ring}};
    size_t pieces = 0;
    for (auto _ : state)
    {
        TilePolygonList result = SubdivideToGrid(polygons, 256 * 256, glm::vec2(-1.0f), glm::vec2(1.0f));
        pieces = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(SubdivideToGridFullResolution)->ArgName("tile_wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

TileMeshPool* SharedPool()
{
    // A static local is initialised once even when several benchmark threads arrive together. The
    // pool is never deleted, so no thread can outlive it.
    static TileMeshPool* pool = [] {
        auto* p = new TileMeshPool();
        p->Init();
        return p;
    }();
    return pool;
}

void PoolAcquireRelease(benchmark::State& state)
{
    TileMeshPool* pool = SharedPool();
    for (auto _ : state)
    {
        TileMesh* mesh = pool->Acquire();
        benchmark::DoNotOptimize(mesh);
        pool->Release(mesh);
    }
    state.SetItemsProcessed(state.iterations());
}
// One thread gives the uncontended cost, the second run the cost under contention.
// hardware_concurrency may return 0, hence the floor of 1.
BENCHMARK(PoolAcquireRelease)
    ->Threads(1)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime();
} // namespace

BENCHMARK_MAIN();
