#include "tiler/tile_loader.h"

#include "core/http.h"
#include "core/log.h"
#include "tiler/terrain_builder.h"
#include "tiler/tile_builder.h"
#include "tiler/tiler_mesh.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

// The loader in the order a request runs through it:
//   1. The stores: the terrain tiles, parsed tiles and raw bytes the tasks share, by key.
//   2. Planning: the sources and the grid of a request, refused when too large, and its tasks.
//   3. The loop's calls: progress, the update step, idleness and the built meshes taken.
//   4. Downloads: a tile fetched, a failure reported with its reason.
//   5. Decoding: terrain and vector tiles parsed into the stores.
//   6. Building: terrain edges stitched, a tile's mesh built and stored for the scene.

// ---- 1. The stores ------------------------------------------------------------------------------

size_t TerrainTileKeyHash::operator()(const TerrainTileKey& key) const
{
    uint64_t seed = 0x9e3779b9u;
    for (uint32_t value : {key.x, key.y, key.zoom})
        seed ^= static_cast<uint64_t>(value) + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    return static_cast<size_t>(seed);
}

namespace
{
using SourcePointer = std::shared_ptr<const DataSource>;

// Runs one of the request's ending callbacks from a copy: the callback releases the request,
// and with it the original callable.
void RunEnding(const TaskDesc::Callback& callback)
{
    TaskDesc::Callback copy = callback;
    if (copy)
        copy();
}

// Stored values stay where they are, so the pointer outlives the lock.
template <typename Map, typename Key>
auto FindLocked(Map& map, std::mutex& mutex, const Key& key) -> decltype(&map.begin()->second)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}
} // namespace

TileLoader::TileLoader(uint64_t threadCount) : executor(threadCount) { meshPool.Init(); }

StoredTerrainTile* TileLoader::FindTerrainTile(const TerrainTileKey& key)
{
    return FindLocked(terrainTiles, terrainTilesMutex, key);
}

const ParsedTile* TileLoader::FindParsedTile(const std::string& key)
{
    return FindLocked(parsedTiles, parsedTilesMutex, key);
}

bool TileLoader::HasRawBytes(EDataSourceType type, const std::string& key)
{
    switch (type)
    {
    case EDataSourceType::Mvt:
        return FindLocked(rawMvt, rawMvtMutex, key) != nullptr;
    case EDataSourceType::GeoJson:
        return FindLocked(rawGeoJson, rawGeoJsonMutex, key) != nullptr;
    case EDataSourceType::Terrain:
        return FindLocked(rawTerrain, rawTerrainMutex, key) != nullptr;
    default:
        return false;
    }
}

// ---- 2. Planning --------------------------------------------------------------------------------

TileLoader::SourcePlan TileLoader::PlanSources(const TaskDesc& request)
{
    SourcePlan plan;
    plan.zoom = static_cast<uint32_t>(request.zoom);
    const std::string terrainName = request.GetTerrainSourceName();
    const DataSource* terrainFound = terrainName.empty() ? nullptr : request.FindDataSource(terrainName);
    if (terrainFound && terrainFound->maxZoom >= plan.zoom)
        plan.terrain = terrainFound;
    for (DataSource& source : request.GetUsedTiledSources())
    {
        if (source.maxZoom >= plan.zoom)
            plan.tiledSources.push_back(std::move(source));
    }
    plan.documentSources = request.GetUsedDocumentSources();
    return plan;
}

bool TileLoader::RefuseOversizedGrid(const TaskDesc& request, const SourcePlan& plan, uint64_t tileCount,
                                     TaskBundle& bundle)
{
    // Every mesh of a request is held at once between its builds and its scene build; a grid that
    // needs more than the pool has would lose tiles at random, so it builds none and says so. The
    // tile count is bounded too, whatever the sources, before the grid takes any memory.
    const uint64_t meshesPerTile = plan.tiledSources.size() + plan.documentSources.size() + (plan.terrain ? 1 : 0);
    const uint64_t meshesNeeded = tileCount * meshesPerTile;
    if (tileCount <= TileMeshPool::kSlotCount && meshesNeeded <= TileMeshPool::kSlotCount)
        return false;
    TileFailure refusal;
    refusal.refused = true;
    refusal.zoom = plan.zoom;
    if (tileCount > TileMeshPool::kSlotCount)
        refusal.reason = "it covers " + std::to_string(tileCount) + " tiles, more than the " +
                         std::to_string(TileMeshPool::kSlotCount) + " tile meshes the program can hold";
    else
        refusal.reason = "its " + std::to_string(tileCount) + " tiles need " + std::to_string(meshesNeeded) +
                         " tile meshes (one per tile and source), more than the " +
                         std::to_string(TileMeshPool::kSlotCount) + " the program can hold";
    LOG_ERROR("Request %d is refused: %s\n", request.id, refusal.reason.c_str());
    request.onDownloadFailed(refusal);
    // One task that does nothing, so the request ends through its completion callback.
    bundle.AddTask([] {});
    return true;
}

std::shared_ptr<std::vector<TileDesc>> TileLoader::PlanGrid(const TaskDesc& request, uint32_t tilesX, uint32_t tilesY,
                                                            uint32_t zoom)
{
    auto tiles = std::make_shared<std::vector<TileDesc>>();
    tiles->reserve(static_cast<size_t>(tilesX) * tilesY);
    for (uint32_t i = 0; i < tilesX; ++i)
    {
        for (uint32_t j = 0; j < tilesY; ++j)
        {
            TileDesc tile;
            tile.Init(static_cast<uint32_t>(request.tileX) + i, static_cast<uint32_t>(request.tileY) + j, zoom);
            tile.edges = 0;
            if (i == 0)
                tile.edges |= ETileEdge::Left;
            if (i == tilesX - 1)
                tile.edges |= ETileEdge::Right;
            if (j == 0)
                tile.edges |= ETileEdge::Top;
            if (j == tilesY - 1)
                tile.edges |= ETileEdge::Bottom;
            tiles->push_back(tile);
        }
    }
    return tiles;
}

void TileLoader::AddTerrainTasks(TaskBundle& bundle, const TaskDesc& request, const DataSource& terrainSource,
                                 const std::shared_ptr<const std::vector<TileDesc>>& grid, TerrainBuilds& terrainBuilds,
                                 std::vector<uint32_t>& builds)
{
    const TaskDesc* task = &request;
    SourcePointer terrain = std::make_shared<const DataSource>(terrainSource);
    std::vector<uint32_t> parses;
    for (const TileDesc& tile : *grid)
    {
        // Only a decoded tile is done: bytes whose decoding failed or never ran get parsed again.
        if (FindTerrainTile(TerrainTileKey(tile)))
            continue;
        std::string key = GetTileCacheKey(*terrain, tile);
        uint32_t download = 0;
        if (!HasRawBytes(EDataSourceType::Terrain, key))
        {
            download =
                bundle.AddTask([this, task, key, terrain, tile] { DownloadTerrainTile(*task, key, *terrain, tile); });
        }
        uint32_t parse = bundle.AddTask([this, task, tile, key, terrain] { ParseTile(*task, key, *terrain, tile); });
        if (download != 0)
            bundle.AddDependency(parse, download);
        parses.push_back(parse);
    }
    uint32_t seam = bundle.AddTask([this, terrain, grid] { StitchTerrainEdges(*terrain, *grid); });
    for (uint32_t parse : parses)
        bundle.AddDependency(seam, parse);
    for (const TileDesc& tile : *grid)
    {
        uint32_t build = bundle.AddTask(
            [this, task, tile, terrain] { BuildTerrainTile(*task, GetTileCacheKey(*terrain, tile), tile); });
        bundle.AddDependency(build, seam);
        terrainBuilds[TerrainTileKey(tile)] = build;
        builds.push_back(build);
    }
}

void TileLoader::AddTiledSourceTasks(TaskBundle& bundle, const TaskDesc& request, const DataSource& tiledSource,
                                     const std::vector<TileDesc>& grid, const TerrainBuilds& terrainBuilds,
                                     std::vector<uint32_t>& builds)
{
    const TaskDesc* task = &request;
    SourcePointer source = std::make_shared<const DataSource>(tiledSource);
    for (const TileDesc& tile : grid)
    {
        std::string key = GetTileCacheKey(*source, tile);
        bool parsed = false;
        if (source->type == EDataSourceType::Mvt || source->type == EDataSourceType::GeoJson)
            parsed = HasParsedTile(key);
        else if (source->type == EDataSourceType::Terrain)
            parsed = FindTerrainTile(TerrainTileKey(tile)) != nullptr;
        uint32_t parse = 0;
        if (!parsed)
        {
            uint32_t download = 0;
            if (!HasRawBytes(source->type, key))
                download = bundle.AddTask([this, source, tile, key, task] { DownloadTile(*source, tile, key, *task); });
            parse = bundle.AddTask([this, task, tile, key, source] { ParseTile(*task, key, *source, tile); });
            if (download != 0)
                bundle.AddDependency(parse, download);
        }
        uint32_t build = bundle.AddTask([this, task, tile, key, source] { BuildTile(*task, source->name, key, tile); });
        auto terrainBuild = terrainBuilds.find(TerrainTileKey(tile));
        if (terrainBuild != terrainBuilds.end())
            bundle.AddDependency(build, terrainBuild->second);
        if (parse != 0)
            bundle.AddDependency(build, parse);
        builds.push_back(build);
    }
}

void TileLoader::AddDocumentSourceTasks(TaskBundle& bundle, const TaskDesc& request, const DataSource& documentSource,
                                        const std::vector<TileDesc>& grid, std::vector<uint32_t>& builds)
{
    const TaskDesc* task = &request;
    SourcePointer source = std::make_shared<const DataSource>(documentSource);
    for (const TileDesc& tile : grid)
    {
        std::string key = GetTileCacheKey(*source, tile);
        uint32_t parse = bundle.AddTask([this, task, tile, key, source] { ParseTile(*task, key, *source, tile); });
        uint32_t build = bundle.AddTask([this, task, tile, key, source] { BuildTile(*task, source->name, key, tile); });
        bundle.AddDependency(build, parse);
        builds.push_back(build);
    }
}

void TileLoader::AddSceneTask(TaskBundle& bundle, const TaskDesc& request, const std::vector<uint32_t>& builds)
{
    const TaskDesc* task = &request;
    uint32_t scene = bundle.AddTask([this, task] {
        if (task->id == currentId.load())
            task->onBuildScene();
    });
    for (uint32_t build : builds)
        bundle.AddDependency(scene, build);
}

void TileLoader::Schedule(const TaskDesc& request)
{
    const uint32_t tilesX = request.tilesX > 0 ? static_cast<uint32_t>(request.tilesX) : 0;
    const uint32_t tilesY = request.tilesY > 0 ? static_cast<uint32_t>(request.tilesY) : 0;
    if (tilesX == 0 && tilesY == 0)
    {
        // Leaves the running request and its meshes alone; the request is gone after this.
        RunEnding(request.onCancel);
        return;
    }

    currentId.store(request.id);
    builtMeshesId.store(request.id);

    std::unordered_map<std::string, TileMesh*> stale;
    {
        std::lock_guard<std::mutex> lock(builtMeshesMutex);
        stale.swap(builtMeshes);
    }
    for (auto& [key, mesh] : stale)
        meshPool.Release(mesh);

    const SourcePlan plan = PlanSources(request);
    const TaskDesc* task = &request;
    TaskBundle* bundle = TaskBundle::Create();
    if (!bundle)
    {
        LOG_ERROR("Out of memory for the tasks of request %d\n", request.id);
        RunEnding(request.onCancel);
        return;
    }
    bundle->SetOnComplete([task] { RunEnding(task->onComplete); });
    bundle->SetOnDiscard([task] { RunEnding(task->onCancel); });
    if (RefuseOversizedGrid(request, plan, static_cast<uint64_t>(tilesX) * tilesY, *bundle))
    {
        executor.Replace(bundle);
        return;
    }

    const std::shared_ptr<const std::vector<TileDesc>> grid = PlanGrid(request, tilesX, tilesY, plan.zoom);
    TerrainBuilds terrainBuilds;
    std::vector<uint32_t> builds;
    if (plan.terrain)
        AddTerrainTasks(*bundle, request, *plan.terrain, grid, terrainBuilds, builds);
    for (const DataSource& source : plan.tiledSources)
        AddTiledSourceTasks(*bundle, request, source, *grid, terrainBuilds, builds);
    for (const DataSource& source : plan.documentSources)
        AddDocumentSourceTasks(*bundle, request, source, *grid, builds);
    AddSceneTask(*bundle, request, builds);
    executor.Replace(bundle);
}

// ---- 3. The loop's calls ------------------------------------------------------------------------

float TileLoader::GetProgress() const { return executor.GetProgress(); }

void TileLoader::Update() { executor.Update(); }

bool TileLoader::IsIdle() const { return !executor.current && executor.superseded.empty(); }

void TileLoader::WaitIdle() const { executor.worker.WaitIdle(); }

TileMesh* TileLoader::TakeMesh(const std::string& key, int32_t id)
{
    std::lock_guard<std::mutex> lock(builtMeshesMutex);
    auto found = builtMeshes.find(key);
    if (found == builtMeshes.end() || id != builtMeshesId.load())
        return nullptr;
    TileMesh* mesh = found->second;
    builtMeshes.erase(found);
    return mesh;
}

void TileLoader::ReleaseMesh(TileMesh* mesh) { meshPool.Release(mesh); }

// ---- 4. Downloads -------------------------------------------------------------------------------

namespace
{
void ReportTile(const TaskDesc& request, const std::string& source, const TileDesc& tile, std::string reason)
{
    TileFailure failure;
    failure.source = source;
    failure.x = tile.x;
    failure.y = tile.y;
    failure.zoom = tile.zoom;
    failure.reason = std::move(reason);
    request.onDownloadFailed(failure);
}

// A failed download is logged without the key and reported to the request with its reason.
bool FetchTile(const TaskDesc& request, const DataSource& source, const TileDesc& tile, std::vector<uint8_t>& bytes)
{
    const std::string url = GetTileUrl(source, tile);
    std::string reason = "the source has no address for the tile";
    if (!url.empty() && HttpGet(url, bytes, kHttpTileBodyLimit, &reason))
        return true;
    LOG_ERROR("Network http error %s: %s\n", UrlForLog(url).c_str(), reason.c_str());
    ReportTile(request, source.name, tile, reason);
    return false;
}
} // namespace

void TileLoader::DownloadTerrainTile(const TaskDesc& request, const std::string& key, const DataSource& source,
                                     const TileDesc& tile)
{
    LOG_INFO("Downloading terrain tile %d %d %d\n", static_cast<int>(tile.x), static_cast<int>(tile.y),
             static_cast<int>(tile.zoom));
    std::vector<uint8_t> bytes;
    if (!FetchTile(request, source, tile, bytes))
        return;
    std::lock_guard<std::mutex> lock(rawTerrainMutex);
    rawTerrain.try_emplace(key, std::move(bytes));
}

void TileLoader::DownloadTile(const DataSource& source, const TileDesc& tile, const std::string& key,
                              const TaskDesc& request)
{
    LOG_INFO("Downloading tile %d %d %d\n", static_cast<int>(tile.x), static_cast<int>(tile.y),
             static_cast<int>(tile.zoom));
    std::vector<uint8_t> bytes;
    if (!FetchTile(request, source, tile, bytes))
        return;
    if (source.type == EDataSourceType::Mvt)
    {
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        std::lock_guard<std::mutex> lock(rawMvtMutex);
        rawMvt.try_emplace(key, std::move(shared));
    }
    else if (source.type == EDataSourceType::GeoJson)
    {
        std::string text(bytes.begin(), bytes.end());
        std::lock_guard<std::mutex> lock(rawGeoJsonMutex);
        rawGeoJson.try_emplace(key, std::move(text));
    }
}

template <typename Decode>
// ---- 5. Decoding --------------------------------------------------------------------------------

bool TileLoader::DecodeAndStore(const std::string& key, const TileDesc& tile, Decode decode)
{
    // Decodes into a fresh parsed tile and keeps it only when the decoder succeeded.
    ParsedTile parsed;
    parsed.tile = tile;
    if (!decode(parsed))
        return false;
    PutParsedTile(parsedTiles, parsedTilesMutex, key, std::move(parsed));
    return true;
}

bool TileLoader::ParseTerrain(const std::string& key, const TileDesc& tile, std::string& failure)
{
    const std::vector<uint8_t>* bytes = FindLocked(rawTerrain, rawTerrainMutex, key);
    if (!bytes)
    {
        failure = "no data arrived for it";
        return false;
    }
    LOG_INFO("Parsing Terrain Raster tile %s\n", key.c_str());
    TerrainTile terrain;
    terrain.tile = tile;
    terrain.heightmap.Init();
    if (!ParseTerrainTile(*bytes, tile, terrain))
        return false;
    std::lock_guard<std::mutex> lock(terrainTilesMutex);
    auto [stored, inserted] = terrainTiles.try_emplace(TerrainTileKey(tile));
    if (inserted)
    {
        stored->second.terrain.tile = terrain.tile;
        stored->second.terrain.heightmap = std::move(terrain.heightmap);
    }
    return true;
}

bool TileLoader::ParseMvt(const std::string& key, const TileDesc& tile, std::string& failure)
{
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    {
        std::lock_guard<std::mutex> lock(rawMvtMutex);
        auto found = rawMvt.find(key);
        if (found != rawMvt.end())
            bytes = found->second;
    }
    if (!bytes)
    {
        failure = "no data arrived for it";
        return false;
    }
    LOG_INFO("Parsing MVT tile %s\n", key.c_str());
    if (DecodeAndStore(key, tile, [&](ParsedTile& parsed) { return ParseMvtTile(*bytes, tile, parsed); }))
        return true;
    // Bytes that do not decode are most likely a download cut short: fetch them again.
    std::lock_guard<std::mutex> lock(rawMvtMutex);
    auto found = rawMvt.find(key);
    if (found != rawMvt.end() && found->second == bytes)
        rawMvt.erase(found);
    return false;
}

void TileLoader::ParseTile(const TaskDesc& request, const std::string& key, const DataSource& source,
                           const TileDesc& tile)
{
    if (source.type == EDataSourceType::Terrain ? FindTerrainTile(TerrainTileKey(tile)) != nullptr : HasParsedTile(key))
        return;

    bool ok = false;
    std::string failure = "its data does not decode";
    switch (source.type)
    {
    case EDataSourceType::GeoJsonDocument:
        LOG_INFO("Parsing GeoJSON tile %s\n", key.c_str());
        ok = DecodeAndStore(
            key, tile, [&](ParsedTile& parsed) { return ParseGeoJsonText(source.geoJsonText.c_str(), tile, parsed); });
        break;
    case EDataSourceType::Terrain:
        ok = ParseTerrain(key, tile, failure);
        break;
    case EDataSourceType::GeoJson:
    {
        const std::string* text = FindLocked(rawGeoJson, rawGeoJsonMutex, key);
        if (!text)
        {
            failure = "no data arrived for it";
            break;
        }
        LOG_INFO("Parsing GeoJSON tile %s\n", key.c_str());
        ok = DecodeAndStore(key, tile,
                            [&](ParsedTile& parsed) { return ParseGeoJsonTile(text->c_str(), tile, parsed); });
        break;
    }
    case EDataSourceType::Mvt:
        ok = ParseMvt(key, tile, failure);
        break;
    default:
        break;
    }
    if (!ok)
        ReportTile(request, source.name, tile, failure);
}

// ---- 6. Building --------------------------------------------------------------------------------

void TileLoader::StitchTerrainEdges(const DataSource& source, const std::vector<TileDesc>& tiles)
{
    (void)source;
    std::vector<StoredTerrainTile*> stored;
    stored.reserve(tiles.size());
    for (const TileDesc& tile : tiles)
        stored.push_back(FindTerrainTile(TerrainTileKey(tile)));

    for (size_t p = 0; p < tiles.size(); ++p)
    {
        if (!stored[p])
            continue;
        for (size_t q = 0; q < tiles.size(); ++q)
        {
            if (!stored[q] || stored[q] == stored[p])
                continue;
            const TileDesc& a = tiles[p];
            const TileDesc& b = tiles[q];
            bool right = b.x == a.x + 1 && b.y == a.y;
            bool below = b.y == a.y + 1 && b.x == a.x;
            if (!right && !below)
                continue;
            // Both tiles at once: a superseded request's step may be at either of them.
            std::scoped_lock lock(stored[p]->mutex, stored[q]->mutex);
            StitchTerrainPair(stored[p]->terrain, stored[q]->terrain);
        }
    }

    // Where four tiles meet, the horizontal seams averaged the corner samples and the vertical
    // ones averaged them again, so they end up apart: give them all their mean.
    std::unordered_map<TerrainTileKey, size_t, TerrainTileKeyHash> index;
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        if (stored[i])
            index.emplace(TerrainTileKey(tiles[i]), i);
    }
    auto find = [&](uint32_t x, uint32_t y, uint32_t zoom) -> StoredTerrainTile* {
        auto found = index.find(TerrainTileKey(x, y, zoom));
        return found == index.end() ? nullptr : stored[found->second];
    };
    for (const TileDesc& tile : tiles)
    {
        // The four tiles around the corner below and right of this tile, with their corner sample.
        StoredTerrainTile* around[4] = {find(tile.x, tile.y, tile.zoom), find(tile.x + 1, tile.y, tile.zoom),
                                        find(tile.x, tile.y + 1, tile.zoom), find(tile.x + 1, tile.y + 1, tile.zoom)};
        // Which corner of each tile lies there: last column and row, first column, first row, or both firsts.
        const bool lastColumn[4] = {true, false, true, false};
        const bool lastRow[4] = {true, true, false, false};
        std::vector<std::pair<StoredTerrainTile*, int>> corners;
        for (int k = 0; k < 4; ++k)
        {
            if (around[k] && around[k]->terrain.heightmap.heights)
                corners.emplace_back(around[k], k);
        }
        // Two tiles share at most one seam, which the pairs already evened out.
        if (corners.size() < 3)
            continue;
        // In address order, the one order every locker of several tiles here keeps.
        std::sort(corners.begin(), corners.end(),
                  [](const auto& a, const auto& b) { return std::less<StoredTerrainTile*>()(a.first, b.first); });
        std::vector<std::unique_lock<std::mutex>> locks;
        for (auto& [neighbour, k] : corners)
            locks.emplace_back(neighbour->mutex);
        float sum = 0.0f;
        for (auto& [neighbour, k] : corners)
        {
            const Heightmap& map = neighbour->terrain.heightmap;
            sum += map.Get(lastColumn[k] ? map.width - 1 : 0, lastRow[k] ? map.height - 1 : 0);
        }
        const float mean = sum / static_cast<float>(corners.size());
        for (auto& [neighbour, k] : corners)
        {
            Heightmap& map = neighbour->terrain.heightmap;
            map.Set(lastColumn[k] ? map.width - 1 : 0, lastRow[k] ? map.height - 1 : 0, mean);
        }
    }
}

void TileLoader::BuildTerrainTile(const TaskDesc& request, const std::string& key, const TileDesc& tile)
{
    if (request.id != currentId.load())
        return;
    StoredTerrainTile* stored = FindTerrainTile(TerrainTileKey(tile));
    if (!stored)
        return;
    LOG_INFO("Building terrain tile %d %d %d\n", static_cast<int>(tile.x), static_cast<int>(tile.y),
             static_cast<int>(tile.zoom));
    TileMesh* mesh = nullptr;
    bool noFreeMesh = false;
    {
        // The builder records the cells in the stored tile.
        std::lock_guard<std::mutex> lock(stored->mutex);
        mesh = TilerBuildTerrainTile(meshPool, request, tile, stored->terrain, &noFreeMesh);
    }
    if (noFreeMesh)
        ReportTile(request, request.GetTerrainSourceName(), tile, "no tile mesh was free to build it in");
    StoreMesh(request, key, mesh);
}

void TileLoader::BuildTile(const TaskDesc& request, const std::string& source, const std::string& key,
                           const TileDesc& tile)
{
    if (request.id != currentId.load())
        return;
    const ParsedTile* parsed = FindParsedTile(key);
    if (!parsed)
        return;

    LOG_INFO("Building tile %d %d %d\n", static_cast<int>(tile.x), static_cast<int>(tile.y),
             static_cast<int>(tile.zoom));
    TileMesh* mesh = nullptr;
    bool noFreeMesh = false;
    StoredTerrainTile* stored =
        request.scene.terrain.extrusion > 0.0f ? FindTerrainTile(TerrainTileKey(tile)) : nullptr;
    if (stored)
    {
        // Built on the stored tile under its lock rather than on a copy: a copy per source and
        // tile would repeat the cell records, the largest block of a terrain tile.
        std::lock_guard<std::mutex> lock(stored->mutex);
        mesh = TilerBuildTile(meshPool, request, tile, *parsed, stored->terrain, &noFreeMesh);
    }
    else
    {
        TerrainTile flat;
        flat.tile = tile;
        mesh = TilerBuildTile(meshPool, request, tile, *parsed, flat, &noFreeMesh);
    }
    // Meshes still held elsewhere (a superseded request's builds, the last scene) can run the pool
    // dry for a moment; the tile is then missing and the request says so.
    if (noFreeMesh)
        ReportTile(request, source, tile, "no tile mesh was free to build it in");
    StoreMesh(request, key, mesh);
}

void TileLoader::StoreMesh(const TaskDesc& request, const std::string& key, TileMesh* mesh)
{
    {
        std::lock_guard<std::mutex> lock(builtMeshesMutex);
        // Only the first mesh under a key is kept, so none can slip out of the pool.
        if (request.id == builtMeshesId.load() && builtMeshes.try_emplace(key, mesh).second)
            return;
    }
    meshPool.Release(mesh);
}
