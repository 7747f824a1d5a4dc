#pragma once

#include "map/engine/tile_id.h"
#include "map/engine/view.h"
#include "map/scene/tile_cache.h"
#include "map/scene/tile_source.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// A map tile's trip, from the frame that wants it to the frame that draws it:
//   main thread    TileManager::updateTileSets: the view's tile is missing, enqueueLoad, then
//                  loadTiles (nearest first) -> TileSource::loadTileData (RasterSource wraps the
//                  callback to give an empty raster to a tile without one)
//                  -> NetworkDataSource::loadTileData builds the URL -> Platform::startUrlRequest
//                  -> UrlClient::addRequest queues it
//   download       UrlClient's worker (workerLoop) fetches it -> Platform::onUrlResponse -> the
//   thread         source's UrlCallback stores the bytes in the task (setRawTileData) -> the
//                  manager's dataCallback -> CallbackLink::deliver -> TileTaskQueue::enqueue
//   tile worker    TileWorker::run -> RasterTileTask::process: the bytes decode into a Texture
//                  whose pixels stay in CPU memory (RasterSource::createTexture), the tile's
//                  geometry is built (TileStyler::build -> setTile) -> requestRender wakes the loop
//   main thread    updateTileSet finds the task ready: its Tile goes into the tile set, proxies of
//                  other zooms go; the tile is drawn, and its texture's first bind uploads the
//                  pixels (Texture::bind) and frees the CPU copy.
// A tile that leaves the view first is cancelled on the way (cancelTileLoad) or kept in the cache.

namespace MapEngine
{

class Platform;
class Tile;
class TileTask;
class TileTaskQueue;

// Once a frame, on the main thread: which tiles of which sources the map shows, their loads
// (nearest first), the hand-over of loaded tasks to the tile workers, built tiles taken in, tiles
// that left the view kept in a 32 MiB cache, nearby tiles of other zooms drawn as proxies while a
// tile loads, and the sorted list of tiles to draw.
//
// Threads: every operation but the task callback runs on the main thread. The callback runs on
// download threads; it reaches the platform and the task queue through a link that the destructor
// cuts under the link's lock, so a download answered after the manager is gone does nothing, and
// one being answered while it goes finishes first. The task queue must outlive the manager.
class TileManager
{
public:
    struct TileEntry
    {
        explicit TileEntry(std::shared_ptr<Tile> tile) : tile(std::move(tile)) {}
        // Cancels the task still in it.
        ~TileEntry();
        TileEntry(const TileEntry&) = delete;
        TileEntry& operator=(const TileEntry&) = delete;

        std::shared_ptr<Tile> tile;
        std::shared_ptr<TileTask> task;
        int32_t proxyCount = 0;
        uint8_t proxyFlags = 0;
        bool visible = false;
    };

    struct TileSet
    {
        explicit TileSet(std::shared_ptr<TileSource> source) : source(std::move(source)) {}
        // Cancels the loads first, then drops the entries.
        ~TileSet();
        TileSet(const TileSet&) = delete;
        TileSet& operator=(const TileSet&) = delete;

        std::shared_ptr<TileSource> source;
        std::set<TileID> visibleTiles;
        std::map<TileID, TileEntry> entries;
    };

    TileManager(Platform& platform, TileTaskQueue& tileWorker);
    virtual ~TileManager();
    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    // One tile set per source that builds geometry, the first of each name; drops everything held.
    void setTileSources(const std::vector<std::shared_ptr<TileSource>>& sources);
    void updateTileSets(const View& view);
    // Drops every tile and load; with clearSourceData the sources' data too (new generations).
    void clearTileSets(bool clearSourceData);
    // Cancels every task without asking the sources to stop their loads; clears the sources'
    // data and the cache. Entries and built tiles remain.
    void cancelTileTasks();

    // Built visible and proxy tiles, by source id then tile id, each once.
    const std::vector<std::shared_ptr<Tile>>& getVisibleTiles() const { return tiles; }
    bool hasTileSetChanged() const { return tileSetChanged; }
    bool hasLoadingTiles() const { return tilesInProgress > 0; }
    int32_t getTilesInProgress() const { return tilesInProgress; }

    // For tests and diagnostics.
    const std::vector<std::unique_ptr<TileSet>>& getTileSets() const { return tileSets; }
    const TileCache& getTileCache() const { return *tileCache; }
    TileCache& getTileCache() { return *tileCache; }
    const TileTaskCb& getDataCallback() const { return dataCallback; }

    static constexpr int32_t kCacheLimit = 32 * 1024 * 1024;

    // Proxy bits of TileEntry::proxyFlags.
    enum ProxyBit : uint8_t
    {
        proxyChild0 = 0x01,
        proxyChild1 = 0x02,
        proxyChild2 = 0x04,
        proxyChild3 = 0x08,
        proxyParent = 0x10,
        proxyParent2 = 0x20,
    };

    struct LoadTask
    {
        TileID tileId;
        TileSet* tileSet;
        // Squared, in square metres, from the view position to the tile's centre.
        double distance;
    };
    // After every load that is as near or nearer: ascending, ties in the order queued.
    static void insertLoad(std::vector<LoadTask>& loads, LoadTask load);

private:
    // What the task callback reaches; cut by the destructor.
    struct CallbackLink
    {
        std::mutex mutex;
        Platform* platform = nullptr;
        TileTaskQueue* queue = nullptr;

        void deliver(const std::shared_ptr<TileTask>& task);
    };

    void updateTileSet(TileSet& tileSet, const ViewState& view);
    // updateTileSet's steps. The tiles of finished tasks taken in (their proxies to remove added
    // to removals); whether there were any.
    bool takeFinishedTasks(TileSet& tileSet, std::vector<TileID>& removals);
    // A tile both visible and held: drawn, or loaded (again, when its data is stale).
    void updateShownTile(TileSet& tileSet, TileID heldId, TileEntry& entry, const ViewState& view, bool newTiles);
    // The removals, as long as clearing proxies adds more.
    void removeTiles(TileSet& tileSet, std::vector<TileID>& removals);
    // The tile workers' priorities, nearest the view's centre first, and the proxy marks.
    void setTilePriorities(TileSet& tileSet, const ViewState& view);
    bool addTile(TileSet& tileSet, TileID tileId);
    void removeTile(TileSet& tileSet, std::map<TileID, TileEntry>::iterator& position);
    void updateProxyTiles(TileSet& tileSet, TileID tileId, TileEntry& entry);
    // Makes the held or cached tile proxyId a proxy of entry under bit; false when it is neither,
    // or bit is already set.
    bool addProxy(TileSet& tileSet, TileEntry& entry, TileID proxyId, uint8_t bit);
    void clearProxyTiles(TileSet& tileSet, TileID tileId, TileEntry& entry, std::vector<TileID>& removals);
    void enqueueLoad(TileSet& tileSet, TileID tileId, const ViewState& view);
    void loadTiles();

    int32_t tilesInProgress = 0;
    std::vector<std::unique_ptr<TileSet>> tileSets;
    std::vector<std::shared_ptr<Tile>> tiles;
    std::unique_ptr<TileCache> tileCache;
    TileTaskQueue& tileWorker;
    bool tileSetChanged = false;
    std::shared_ptr<CallbackLink> link;
    TileTaskCb dataCallback;
    std::vector<LoadTask> loadTasks;
};

// Sets the cancelled flag of the task's sub-tasks, drops them, sets the task's own and releases it.
void cancelTileTask(std::shared_ptr<TileTask>& task);
// Stops the task's load through its source (when the task is not cancelled yet), then cancels it.
void cancelTileLoad(TileSource& source, std::shared_ptr<TileTask>& task);

} // namespace MapEngine
