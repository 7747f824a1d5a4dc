#include "support/mvt_corpus.h"
#include "support/mvt_figures.h"
#include "support/png.h"
#include "tiler/heightmap.h"
#include "tiler/tile_parser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// Decoding of vector tiles shaped like real ones, and the loader's decode-and-store step.
// With --write-corpus=DIR the program writes the tiles as DIR/NAME.mvt and exits, so another
// decoder can be timed on the same bytes.
namespace
{
void SetCounters(benchmark::State& state, const MvtCorpusTile& tile)
{
    ParsedTile parsed;
    if (!ParseMvtTile(tile.bytes, TileDesc(), parsed))
    {
        state.SkipWithError("the tile does not decode");
        return;
    }
    const MvtFigures figures = CountMvtFigures(parsed.layers);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile.bytes.size()));
    state.counters["wire_KB"] = static_cast<double>(tile.bytes.size()) / 1024.0;
    state.counters["features"] = static_cast<double>(figures.features);
    state.counters["bytes/feature"] = figures.PerFeature(tile.bytes.size());
    state.counters["points/feature"] = figures.PerFeature(figures.points);
    state.counters["properties/feature"] = figures.PerFeature(figures.properties);
    state.counters["decoded/wire"] = static_cast<double>(figures.decodedBytes) / static_cast<double>(tile.bytes.size());
}

void BM_DecodeMvt(benchmark::State& state, const MvtCorpusTile& tile)
{
    state.SetLabel(tile.name);
    for (auto _ : state)
    {
        ParsedTile parsed;
        benchmark::DoNotOptimize(ParseMvtTile(tile.bytes, TileDesc(), parsed));
        benchmark::DoNotOptimize(parsed.layers.data());
    }
    SetCounters(state, tile);
}

// The loader's parse step: decode, then store in the parsed-tile cache (the cache is emptied
// every iteration, so the release of the decoded tile counts as well).
void BM_DecodeAndStoreMvt(benchmark::State& state, const MvtCorpusTile& tile)
{
    state.SetLabel(tile.name);
    ParsedTileCache cache;
    std::mutex mutex;
    for (auto _ : state)
    {
        ParsedTile parsed;
        if (ParseMvtTile(tile.bytes, TileDesc(), parsed))
            PutParsedTile(cache, mutex, "mvt/1/2/14", std::move(parsed));
        benchmark::DoNotOptimize(cache.size());
        cache.clear();
    }
    SetCounters(state, tile);
}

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
        benchmark::DoNotOptimize(ParseTerrainTile(png, tile, terrain));
        benchmark::DoNotOptimize(terrain.heightmap.heights);
    }
}
// 256 is kept as decoded; 260, the size the terrain service sends, is resampled to 256.
BENCHMARK(BM_DecodeTerrariumTile)->Arg(256)->Arg(260)->Unit(benchmark::kMillisecond);

bool WriteCorpus(const std::string& folder)
{
    for (const MvtCorpusTile& tile : MvtCorpus())
    {
        const std::string path = folder + "/" + tile.name + ".mvt";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
        bool written = std::fwrite(tile.bytes.data(), 1, tile.bytes.size(), file) == tile.bytes.size();
        written = std::fclose(file) == 0 && written;
        if (!written)
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const char* prefix = "--write-corpus=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            return WriteCorpus(argv[i] + std::strlen(prefix)) ? 0 : 1;
    // One run per corpus tile, named after it.
    for (const MvtCorpusTile& tile : MvtCorpus())
    {
        benchmark::RegisterBenchmark(("BM_DecodeMvt/" + tile.name).c_str(), BM_DecodeMvt, tile)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_DecodeAndStoreMvt/" + tile.name).c_str(), BM_DecodeAndStoreMvt, tile)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
