#include "core/settings.h"
#include "scene/tiler_state.h"
#include "support/mvt_corpus.h"
#include "support/mvt_figures.h"
#include "support/png.h"
#include "tiler/heightmap.h"
#include "tiler/tile_builder.h"
#include "tiler/tile_parser.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Decoding of vector tiles shaped like real ones, and the loader's decode-and-store step.
// With --write-corpus=DIR the program writes the tiles as DIR/NAME.mvt and exits, so another
// decoder can be timed on the same bytes.
namespace
{
// Figures of the decoded tiles together, each counted once.
void SetCounters(benchmark::State& state, const std::vector<const std::vector<uint8_t>*>& tiles)
{
    MvtFigures figures;
    size_t wire = 0;
    for (const std::vector<uint8_t>* bytes : tiles)
    {
        ParsedTile parsed;
        if (!ParseMvtTile(*bytes, TileDesc(), parsed))
        {
            state.SkipWithError("a tile does not decode");
            return;
        }
        figures += CountMvtFigures(parsed.layers);
        wire += bytes->size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire));
    state.counters["wire_KB"] = static_cast<double>(wire) / 1024.0 / static_cast<double>(tiles.size());
    state.counters["features"] = static_cast<double>(figures.features) / static_cast<double>(tiles.size());
    state.counters["bytes/feature"] = figures.PerFeature(wire);
    state.counters["points/feature"] = figures.PerFeature(figures.points);
    state.counters["properties/feature"] = figures.PerFeature(figures.properties);
    state.counters["decoded/wire"] = static_cast<double>(figures.decodedBytes) / static_cast<double>(wire);
}

void SetCounters(benchmark::State& state, const MvtCorpusTile& tile) { SetCounters(state, {&tile.bytes}); }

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

// What the tiler reads of every feature, as its builders and matchers ask for it: the conditions
// of a few scene layers (a kind of land use, a road class that is no tunnel, things 20 to 1,000 m
// tall), the height an extruded building reads once for its walls and roof, and every point of the
// geometry. Every layer of the tile is read as if each scene layer took it.
struct TilerReads
{
    TilerReads()
    {
        auto condition = [](const char* type, const char* key, const char* equals, int min = 0, int max = 0) {
            SceneDesc::LayerDesc::MatcherDesc desc;
            desc.type = type;
            desc.key = key;
            desc.equals = equals;
            desc.rangeMin = min;
            desc.rangeMax = max;
            return desc;
        };
        SceneDesc scene;
        SceneDesc::LayerDesc parks;
        parks.matchersAny = {condition("Equals", "kind", "park")};
        SceneDesc::LayerDesc roads;
        roads.builderType = "Line";
        roads.matchersAll = {condition("Equals", "class", "primary")};
        roads.matchersNone = {condition("Exists", "tunnel", "")};
        SceneDesc::LayerDesc tall;
        tall.matchersAll = {condition("Range", "height", "", 20, 1000)};
        SceneDesc::LayerDesc buildings;
        buildings.builderOptions.extrude = true;
        buildings.builderOptions.heightExtrusion = 0.0f;
        scene.layers = {parks, roads, tall, buildings};
        request.SetScene(scene);
        parsed.tile.Init(4823, 6160, 14);
        terrain.tile = parsed.tile;
    }

    TilerState request{Settings{}};
    ParsedTile parsed;
    TerrainTile terrain;
};

// Every point in its float form, a block at a time as the builders copy a part's points, each
// coordinate added to a sum (two points at a time, so that the additions need not wait for each
// other).
double ReadPoints(const TilePointSpan& points)
{
    glm::vec2 block[64];
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t at = 0; at < points.size(); at += std::size(block))
    {
        const size_t taken = std::min(std::size(block), points.size() - at);
        points.CopyTo(at, taken, block);
        size_t i = 0;
        for (; i + 2 <= taken; i += 2)
        {
            sums[0] += block[i].x;
            sums[1] += block[i].y;
            sums[2] += block[i + 1].x;
            sums[3] += block[i + 1].y;
        }
        if (i < taken)
        {
            sums[0] += block[i].x;
            sums[1] += block[i].y;
        }
    }
    return static_cast<double>((sums[0] + sums[1]) + (sums[2] + sums[3]));
}

double ReadAsTheTiler(const TilerReads& reads, const ParsedTile& tile)
{
    TilerBuildContext context(reads.request, reads.parsed, reads.terrain);
    const std::vector<TilerLayer>& layers = reads.request.layers;
    const TilerLayer& building = layers.back();
    // The layers with conditions: all but the building's.
    const size_t conditions = layers.size() - 1;
    // What was read, so that none of it is left out: the matches counted apart from the sum, so
    // that the conditions' results need not wait on the floating-point additions.
    size_t matched = 0;
    double sum = 0.0;
    std::vector<MatcherKeys> keys(conditions);
    // The conditions a layer leaves to its features, with their scene layers.
    struct OpenCondition
    {
        const TilerLayer* scene;
        const MatcherKeys* keys;
    };
    std::vector<OpenCondition> open;
    open.reserve(conditions);
    for (const TileLayer& layer : tile.layers)
    {
        // As the tiler looks the names up: once a layer. A condition the layer decides alone (say,
        // it lacks a key the condition needs) holds for all of its features or none, and the tiler
        // then reads no feature's properties for it.
        open.clear();
        for (size_t i = 0; i < conditions; ++i)
        {
            layers[i].KeysFor(layer.features.Store(), keys[i]);
            if (keys[i].decided >= 0)
                matched += keys[i].decided != 0 ? layer.features.size() : 0;
            else
                open.push_back({&layers[i], &keys[i]});
        }
        context.layerHeights = TilerLayerHeightsOf(context, building, TileKey(layer.features.Store(), "height"));
        const OpenCondition* const openEnd = open.data() + open.size();
        for (TileFeatureView feature : layer.features)
        {
            for (const OpenCondition* condition = open.data(); condition != openEnd; ++condition)
                matched += condition->scene->Matches(feature, *condition->keys) ? 1 : 0;
            switch (feature.type)
            {
            case EGeometryType::Points:
                sum += ReadPoints(feature.points);
                break;
            case EGeometryType::Lines:
                for (TilePointSpan line : feature.lines)
                    sum += ReadPoints(line);
                break;
            case EGeometryType::Polygons:
                for (TilePartSpan rings : feature.polygons)
                    for (TilePointSpan ring : rings)
                        sum += ReadPoints(ring);
                // Once for its walls and its roof, as the tile builder reads it.
                sum += TilerFeatureHeights(context.layerHeights, feature.numericProperties).height;
                break;
            default:
                break;
            }
        }
    }
    return sum + static_cast<double>(matched);
}

// The parse and the tiler's reads of the tile.
void BM_ReadMvt(benchmark::State& state, const MvtCorpusTile& tile)
{
    state.SetLabel(tile.name);
    TilerReads reads;
    for (auto _ : state)
    {
        ParsedTile parsed;
        benchmark::DoNotOptimize(ParseMvtTile(tile.bytes, TileDesc(), parsed));
        benchmark::DoNotOptimize(ReadAsTheTiler(reads, parsed));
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

// The families' tiles as the loader meets them: each decoded once in turn, of every size, and
// given back before the next (as the loader's caches do in time). Timed by the wall clock, so the
// kernel's share (page faults, heap trims) counts.
struct StreamTile
{
    std::string file;
    std::vector<uint8_t> bytes;
};

struct MvtStream
{
    std::string name;
    std::vector<const StreamTile*> tiles;
};

// One stream per family, then "mix": the tiles of every family of its own spread evenly over one
// stream.
const std::vector<MvtStream>& MvtStreams()
{
    static const std::vector<StreamTile> tiles = [] {
        std::vector<StreamTile> made;
        for (size_t family = 0; family < MvtFamilies().size(); ++family)
            for (size_t i = 0; i < MvtFamilies()[family].tiles; ++i)
                made.push_back({MvtFamilies()[family].name + std::string("-") + std::to_string(i) + ".mvt",
                                MvtFamilyTile(family, i)});
        return made;
    }();
    static const std::vector<MvtStream> streams = [] {
        std::vector<MvtStream> made;
        std::vector<std::pair<double, const StreamTile*>> mix;
        size_t next = 0;
        for (const MvtFamilyFigures& family : MvtFamilies())
        {
            MvtStream stream{family.name, {}};
            for (size_t i = 0; i < family.tiles; ++i, ++next)
            {
                stream.tiles.push_back(&tiles[next]);
                if (!family.ofOtherFamilies)
                    mix.emplace_back((static_cast<double>(i) + 0.5) / static_cast<double>(family.tiles), &tiles[next]);
            }
            made.push_back(std::move(stream));
        }
        std::stable_sort(mix.begin(), mix.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        MvtStream all{"mix", {}};
        for (const auto& [place, tile] : mix)
            all.tiles.push_back(tile);
        made.push_back(std::move(all));
        return made;
    }();
    return streams;
}

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec);
}

// With withReads, each tile is also read as the tiler reads it.
void BM_DecodeMvtStream(benchmark::State& state, const MvtStream& stream, bool withReads)
{
    state.SetLabel("stream:" + stream.name);
    TilerReads reads;
    // The decoding thread's page faults and kernel time: what the allocator's churn costs.
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    for (auto _ : state)
    {
        for (const StreamTile* tile : stream.tiles)
        {
            ParsedTile parsed;
            benchmark::DoNotOptimize(ParseMvtTile(tile->bytes, TileDesc(), parsed));
            benchmark::DoNotOptimize(parsed.layers.data());
            if (withReads)
                benchmark::DoNotOptimize(ReadAsTheTiler(reads, parsed));
        }
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    std::vector<const std::vector<uint8_t>*> bytes;
    size_t wire = 0;
    for (const StreamTile* tile : stream.tiles)
    {
        bytes.push_back(&tile->bytes);
        wire += tile->bytes.size();
    }
    SetCounters(state, bytes);
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(wire) / 1e6;
    state.counters["faults/MB"] = static_cast<double>(after.ru_minflt - before.ru_minflt) / megabytes;
    const double kernel = Seconds(after.ru_stime) - Seconds(before.ru_stime);
    const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
    state.counters["kernel_share"] = kernel / std::max(kernel + user, 1e-9);
}

// Every property of every feature of a stream's tiles, decoded beforehand: as a copy of a feature
// or the figures read them.
void BM_IterateMvtProperties(benchmark::State& state, const MvtStream& stream)
{
    state.SetLabel("stream:" + stream.name);
    std::vector<ParsedTile> tiles(stream.tiles.size());
    size_t wire = 0;
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        if (!ParseMvtTile(stream.tiles[i]->bytes, TileDesc(), tiles[i]))
        {
            state.SkipWithError("a tile does not decode");
            return;
        }
        wire += stream.tiles[i]->bytes.size();
    }
    size_t properties = 0;
    for (auto _ : state)
    {
        size_t bytes = 0;
        double sum = 0.0;
        properties = 0;
        for (const ParsedTile& tile : tiles)
            for (const TileLayer& layer : tile.layers)
                for (TileFeatureView feature : layer.features)
                {
                    for (const auto& [name, text] : feature.stringProperties)
                    {
                        bytes += name.size() + text.size();
                        ++properties;
                    }
                    for (const auto& [name, number] : feature.numericProperties)
                    {
                        bytes += name.size();
                        sum += number;
                        ++properties;
                    }
                }
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire));
    state.counters["ns/property"] =
        benchmark::Counter(static_cast<double>(properties) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The corpus tiles as FOLDER/NAME.mvt; the streams' tiles in FOLDER/stream/, with one list of
// file names per stream, FOLDER/stream/NAME.txt, in the order they are decoded.
bool WriteCorpus(const std::string& folder)
{
    for (const MvtCorpusTile& tile : MvtCorpus())
        if (!WriteFile(folder + "/" + tile.name + ".mvt", tile.bytes.data(), tile.bytes.size()))
            return false;
    const std::string streams = folder + "/stream";
    if (mkdir(streams.c_str(), 0700) != 0)
    {
        std::fprintf(stderr, "cannot make %s\n", streams.c_str());
        return false;
    }
    for (const MvtStream& stream : MvtStreams())
    {
        std::string list;
        for (const StreamTile* tile : stream.tiles)
        {
            list += tile->file + "\n";
            if (stream.name != "mix" && !WriteFile(streams + "/" + tile->file, tile->bytes.data(), tile->bytes.size()))
                return false;
        }
        if (!WriteFile(streams + "/" + stream.name + ".txt", list.data(), list.size()))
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
        benchmark::RegisterBenchmark(("BM_ReadMvt/" + tile.name).c_str(), BM_ReadMvt, tile)
            ->Unit(benchmark::kMillisecond);
    }
    for (const MvtStream& stream : MvtStreams())
    {
        benchmark::RegisterBenchmark(("BM_DecodeMvtStream/" + stream.name).c_str(), BM_DecodeMvtStream, stream, false)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_ReadMvtStream/" + stream.name).c_str(), BM_DecodeMvtStream, stream, true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_IterateMvtProperties/" + stream.name).c_str(), BM_IterateMvtProperties,
                                     stream)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
