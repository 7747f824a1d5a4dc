#include "map/engine/map_projection.h"
#include "map/engine/view.h"

#include <benchmark/benchmark.h>

#include <set>

using namespace MapEngine;

namespace
{
// The application's map window: 1400 x 800 at zoom 15 over a city, tilted as far as a user
// drags it.
View cityView(float tilt)
{
    View view(1400, 800);
    view.setZoom(15.0f);
    view.setPitch(tilt);
    view.setRoll(0.3f);
    view.setCenterLngLat(8.5417, 47.3769);
    view.update();
    return view;
}

// Collected into a set, as the tile manager does.
void BM_VisibleTiles(benchmark::State& state)
{
    View view = cityView(static_cast<float>(state.range(0)) / 100.0f);
    size_t reported = 0, unique = 0;
    for (auto _ : state)
    {
        std::set<TileID> tiles;
        reported = 0;
        view.getVisibleTiles([&](TileID id) {
            tiles.insert(id);
            ++reported;
        });
        unique = tiles.size();
        benchmark::DoNotOptimize(tiles);
    }
    state.counters["reported"] = static_cast<double>(reported);
    state.counters["tiles"] = static_cast<double>(unique);
}
BENCHMARK(BM_VisibleTiles)->Arg(0)->Arg(80)->Arg(130)->ArgName("tilt_centirad");

// Only the enumeration: a callback that counts.
void BM_VisibleTilesEnumerateOnly(benchmark::State& state)
{
    View view = cityView(1.3f);
    for (auto _ : state)
    {
        size_t count = 0;
        view.getVisibleTiles([&](TileID) { ++count; });
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_VisibleTilesEnumerateOnly);

void BM_ViewUpdateMatrices(benchmark::State& state)
{
    View view = cityView(1.0f);
    float zoom = 15.0f;
    for (auto _ : state)
    {
        zoom = zoom > 16.0f ? 15.0f : zoom + 0.001f;
        view.setZoom(zoom);
        view.update();
        benchmark::DoNotOptimize(view.getViewProjectionMatrix());
    }
}
BENCHMARK(BM_ViewUpdateMatrices);
} // namespace

BENCHMARK_MAIN();
