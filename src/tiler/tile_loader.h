#pragma once

#include "core/task_bundle.h"
#include "scene/data_source.h"
#include "tile/tile_desc.h"
#include "tiler/task_desc.h"
#include "tiler/tile_parser.h"
#include "tiler/tiler_mesh.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct TerrainTileKey
{
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t zoom = 0;

    explicit TerrainTileKey(const TileDesc& tile) : x(tile.x), y(tile.y), zoom(tile.zoom) {}
    TerrainTileKey(uint32_t x, uint32_t y, uint32_t zoom) : x(x), y(y), zoom(zoom) {}

    bool operator==(const TerrainTileKey& other) const { return x == other.x && y == other.y && zoom == other.zoom; }
};

struct TerrainTileKeyHash
{
    size_t operator()(const TerrainTileKey& key) const;
};

// A stored elevation tile with its own lock: a step of a superseded request may still be
// stitching or building it while the newer request does the same.
struct StoredTerrainTile
{
    std::mutex mutex;
    TerrainTile terrain;
};

// Downloads, decodes and builds the tiles of one request at a time, keeps what was downloaded and
// decoded for later requests, and hands the built meshes to the request's scene build.
//
//     TileLoader loader(threads);
//     TaskDesc* request = TaskDesc::Create();     // the grid, the sources, a new id, the callbacks
//     loader.Schedule(*request);                   // main thread; supersedes the running request
//     every frame: loader.Update();                // main thread: starts ready tasks, ends requests
//     in onBuildScene (a worker):
//         TileMesh* mesh = loader.TakeMesh(GetTileCacheKey(source, tile), request->id);
//         ... place it in the scene ...
//         loader.ReleaseMesh(mesh);                // every mesh taken goes back to the pool
//     loader.IsIdle()                              // true once every request, superseded ones too, ended
//
// A request's callbacks, by thread, order and count:
// - onDownloadFailed: any worker (or the thread that called Schedule, for a refused grid), while
//   the request's tasks run; any number of times, also more than once for one tile.
// - onBuildScene: one worker, once, after every build of the request ended, and only while the
//   request is still the latest (IsCurrent) then; a superseded request never gets it.
// - onComplete or onCancel, exactly one of them, once, last: on the main thread inside Update
//   (onComplete after the scene build; onCancel once a superseded request's started tasks have
//   ended), or inside Schedule for an empty grid or a request the loader could not take. The
//   request may be released there.
// Schedule, Update, GetProgress and IsIdle belong to the main thread; TakeMesh, ReleaseMesh and the
// task bodies run on the workers. Caches only grow and never replace a stored value, so a reference
// taken under a cache's mutex stays valid, and its content unchanged, for the loader's life (the
// heights and cell records of a StoredTerrainTile change under its own lock). The one exception:
// vector-tile bytes that fail to decode (a tile cut short) are dropped so that the next request
// downloads them again; they are held in shared pointers, which a parse copies under the mutex.
class TileLoader
{
public:
    explicit TileLoader(uint64_t threadCount);
    TileLoader(const TileLoader&) = delete;
    TileLoader& operator=(const TileLoader&) = delete;

    // The request must stay alive until its onComplete or onCancel has run.
    void Schedule(const TaskDesc& request);
    float GetProgress() const;
    void Update();
    // Whether no request is held: none running and none replaced whose started tasks still run.
    bool IsIdle() const;
    // Spins until no task is queued or running on the workers; tasks that became ready meanwhile
    // wait for the next Update.
    void WaitIdle() const;
    // Whether the request with this id is still the latest one.
    bool IsCurrent(int32_t id) const { return currentId.load() == id; }

    // The mesh built under the key for the request, once; null for an older request (the entry
    // stays), a missing key or a build that produced nothing.
    TileMesh* TakeMesh(const std::string& key, int32_t id);
    void ReleaseMesh(TileMesh* mesh);

    // Null when the tile is not stored.
    StoredTerrainTile* FindTerrainTile(const TerrainTileKey& key);
    const ParsedTile* FindParsedTile(const std::string& key);
    bool HasParsedTile(const std::string& key) { return FindParsedTile(key) != nullptr; }
    bool HasRawBytes(EDataSourceType type, const std::string& key);

private:
    // Lets the tests count and hold the pool's meshes, which no caller of the loader may.
    friend struct TileLoaderTestPeer;

    // What a request's tasks come from: its zoom, the terrain source when the zoom is within its
    // range (a source of the request, which outlives the plan), and the tiled and document sources
    // whose layers it uses, the tiled ones within their zoom.
    struct SourcePlan
    {
        uint32_t zoom = 0;
        const DataSource* terrain = nullptr;
        std::vector<DataSource> tiledSources;
        std::vector<DataSource> documentSources;
    };
    // The build task of each terrain tile, which the other sources' builds of that tile wait for.
    using TerrainBuilds = std::unordered_map<TerrainTileKey, uint32_t, TerrainTileKeyHash>;

    // Schedule's steps, in its order.
    static SourcePlan PlanSources(const TaskDesc& request);
    // A grid whose meshes would not fit the pool: the refusal goes to onDownloadFailed and the
    // bundle gets one empty task, so the request ends as usual. True when refused.
    static bool RefuseOversizedGrid(const TaskDesc& request, const SourcePlan& plan, uint64_t tileCount,
                                    TaskBundle& bundle);
    // The grid's tiles, column by column, each with the grid's edges it lies on.
    static std::shared_ptr<std::vector<TileDesc>> PlanGrid(const TaskDesc& request, uint32_t tilesX, uint32_t tilesY,
                                                           uint32_t zoom);
    // Per source, the download, parse and build of every tile not stored yet; the terrain's parses
    // meet in one stitch of the grid's seams before its builds. Each build is added to builds.
    void AddTerrainTasks(TaskBundle& bundle, const TaskDesc& request, const DataSource& terrainSource,
                         const std::shared_ptr<const std::vector<TileDesc>>& grid, TerrainBuilds& terrainBuilds,
                         std::vector<uint32_t>& builds);
    void AddTiledSourceTasks(TaskBundle& bundle, const TaskDesc& request, const DataSource& tiledSource,
                             const std::vector<TileDesc>& grid, const TerrainBuilds& terrainBuilds,
                             std::vector<uint32_t>& builds);
    void AddDocumentSourceTasks(TaskBundle& bundle, const TaskDesc& request, const DataSource& documentSource,
                                const std::vector<TileDesc>& grid, std::vector<uint32_t>& builds);
    // The scene build once every build ended, run only while the request is the latest.
    void AddSceneTask(TaskBundle& bundle, const TaskDesc& request, const std::vector<uint32_t>& builds);

    // Task bodies.
    void DownloadTerrainTile(const TaskDesc& request, const std::string& key, const DataSource& source,
                             const TileDesc& tile);
    void DownloadTile(const DataSource& source, const TileDesc& tile, const std::string& key, const TaskDesc& request);
    void ParseTile(const TaskDesc& request, const std::string& key, const DataSource& source, const TileDesc& tile);
    // ParseTile's kinds that keep their bytes: false, with failure set when no bytes arrived, when
    // they did not decode. MVT bytes that do not decode are dropped, so a later request fetches
    // them again.
    bool ParseTerrain(const std::string& key, const TileDesc& tile, std::string& failure);
    bool ParseMvt(const std::string& key, const TileDesc& tile, std::string& failure);
    // Decodes into a fresh parsed tile of the tile and stores it under the key when decode succeeds.
    template <typename Decode>
    bool DecodeAndStore(const std::string& key, const TileDesc& tile, Decode decode);
    void StitchTerrainEdges(const DataSource& source, const std::vector<TileDesc>& tiles);
    void BuildTerrainTile(const TaskDesc& request, const std::string& key, const TileDesc& tile);
    void BuildTile(const TaskDesc& request, const std::string& source, const std::string& key, const TileDesc& tile);
    void StoreMesh(const TaskDesc& request, const std::string& key, TileMesh* mesh);

    std::unordered_map<std::string, TileMesh*> builtMeshes;
    std::mutex builtMeshesMutex;
    std::atomic<int32_t> builtMeshesId{0};
    std::unordered_map<TerrainTileKey, StoredTerrainTile, TerrainTileKeyHash> terrainTiles;
    std::mutex terrainTilesMutex;
    ParsedTileCache parsedTiles;
    std::mutex parsedTilesMutex;
    std::unordered_map<std::string, std::string> rawGeoJson;
    std::mutex rawGeoJsonMutex;
    std::unordered_map<std::string, std::shared_ptr<const std::vector<uint8_t>>> rawMvt;
    std::mutex rawMvtMutex;
    std::unordered_map<std::string, std::vector<uint8_t>> rawTerrain;
    std::mutex rawTerrainMutex;
    std::atomic<int32_t> currentId{0};
    TileMeshPool meshPool;
    // Last, so that it goes first: its pool stops (running tasks finish, queued ones are dropped)
    // while the caches and the meshes the tasks use still exist.
    TaskBundleExecutor executor;
};
