#include "support/mvt_writer.h"
#include "support/png.h"
#include "tiler/heightmap.h"
#include "tiler/tile_parser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
struct TileSet
{
    std::vector<std::vector<uint8_t>> tiles;
    size_t bytes = 0;
    size_t features = 0;
};

// City-like tiles: buildings with holes, roads and points, each with a few properties.
const TileSet& VectorTiles()
{
    static const TileSet set = [] {
        TileSet result;
        std::mt19937 random(7);
        auto coordinate = [&] { return static_cast<int64_t>(random() % 4000) + 48; };
        for (int t = 0; t < 8; ++t)
        {
            PbfWriter buildings;
            buildings.BytesField(3, "kind").BytesField(3, "height").BytesField(3, "min_height");
            buildings.MessageField(4, MvtStringValue("building"));
            for (int i = 0; i < 16; ++i)
                buildings.MessageField(4, MvtDoubleValue(3.0 + i * 2.5));
            for (int i = 0; i < 400; ++i)
            {
                int64_t x = coordinate(), y = coordinate();
                MvtGeometry geometry;
                geometry.Ring({{x, y}, {x + 40, y}, {x + 40, y + 30}, {x + 20, y + 45}, {x, y + 30}});
                if (i % 4 == 0)
                    geometry.Ring({{x + 10, y + 10}, {x + 10, y + 20}, {x + 30, y + 20}, {x + 30, y + 10}});
                buildings.MessageField(
                    2, MvtFeature(3, {0, 0, 1, 1 + random() % 16, 2, 1 + random() % 16}, geometry));
            }

            PbfWriter roads;
            roads.BytesField(3, "kind").BytesField(3, "name");
            roads.MessageField(4, MvtStringValue("minor_road"));
            roads.MessageField(4, MvtStringValue("Main Street"));
            for (int i = 0; i < 300; ++i)
            {
                MvtGeometry geometry;
                geometry.MoveTo({{coordinate(), coordinate()}});
                geometry.LineTo({{coordinate(), coordinate()}, {coordinate(), coordinate()}, {coordinate(), coordinate()}});
                roads.MessageField(2, MvtFeature(2, {0, 0, 1, 1}, geometry));
            }

            PbfWriter pois;
            pois.BytesField(3, "kind");
            pois.MessageField(4, MvtStringValue("cafe"));
            for (int i = 0; i < 200; ++i)
                pois.MessageField(2, MvtFeature(1, {0, 0}, MvtGeometry().MoveTo({{coordinate(), coordinate()}})));

            result.tiles.push_back(MvtTile({{"buildings", buildings}, {"roads", roads}, {"pois", pois}}));
            result.bytes += result.tiles.back().size();
            result.features += 900;
        }
        return result;
    }();
    return set;
}

void BM_DecodeVectorTiles(benchmark::State& state)
{
    const TileSet& set = VectorTiles();
    for (auto _ : state)
    {
        for (const std::vector<uint8_t>& bytes : set.tiles)
        {
            ParsedTile parsed;
            if (!ParseMvtTile(bytes, TileDesc(), parsed))
            {
                state.SkipWithError("a tile did not decode");
                return;
            }
            benchmark::DoNotOptimize(parsed.layers.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.bytes));
    state.counters["features/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * set.features), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeVectorTiles);

void BM_DecodeTerrariumTile(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    std::vector<uint8_t> png = EncodePng(side, side, [](int column, int row, uint8_t* rgba) {
        TerrariumColour(static_cast<int>(500.0 + 300.0 * std::sin(column * 0.05) * std::cos(row * 0.07)), rgba);
    });
    TileDesc tile;
    tile.Init(8800, 5370, 14);
    for (auto _ : state)
    {
        TerrainTile terrain;
        terrain.tile = tile;
        if (!ParseTerrainTile(png, tile, terrain))
        {
            state.SkipWithError("the terrain tile did not decode");
            return;
        }
        benchmark::DoNotOptimize(terrain.heightmap.heights);
    }
}
// 256 is kept as decoded; 260, the size the terrain service sends, is resampled to 256.
BENCHMARK(BM_DecodeTerrariumTile)->Arg(256)->Arg(260)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
