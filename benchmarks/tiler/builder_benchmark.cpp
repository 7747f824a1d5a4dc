/*
 * Encodes and parses one synthetic elevation PNG up front, so that the timed loop covers just
 * building its mesh and giving it back to the pool.
 */
#include "support/png.h"
#include "tiler/terrain_builder.h"
#include "tiler/tile_parser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
// One 256 x 256 elevation tile on the corner of a selection: the surface and two skirts.
void TerrainTileBuild(benchmark::State& state)
{
    TerrainTile terrain;
    terrain.tile.Init(4823, 6160, 14);
    terrain.tile.edges = ETileEdge::Top | ETileEdge::Left;
    // Heights run in a smooth wave around 200, from about 120 to 280; column 0 is a flat 200, as
    // the sine is zero there.
    std::vector<uint8_t> png = EncodePng(256, 256, [](int column, int row, uint8_t* rgba) {
        TerrariumColour(static_cast<int>(200.0 + 80.0 * std::sin(column * 0.05) * std::cos(row * 0.07)), rgba);
    });
    if (!ParseTerrainTile(png, terrain.tile, terrain))
    {
        state.SkipWithError("terrain tile did not decode");
        return;
    }
    TilerState request{Settings{}};
    SceneDesc scene;
    scene.terrain.enabled = true;
    scene.terrain.extrusion = 1.5f;
    request.SetScene(scene);
    auto pool = std::make_unique<TileMeshPool>();
    pool->Init();

    int64_t vertices = 0;
    for (auto _ : state)
    {
        TileMesh* mesh = TilerBuildTerrainTile(*pool, request, terrain.tile, terrain);
        if (mesh == nullptr)
        {
            state.SkipWithError("no terrain mesh");
            return;
        }
        vertices = mesh->positions.Count();
        benchmark::DoNotOptimize(mesh->positions.Data());
        // Releasing inside the loop keeps one mesh out at a time, however many iterations run. The
        // vertex count is read first, while the mesh still belongs to this loop.
        pool->Release(mesh);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TerrainTileBuild)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
