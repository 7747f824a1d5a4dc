/*
 * Runs the per-frame pass over the tile sets and the ways a load can end. updateTileSets first
 * collects the wanted tiles of each set, then updates the sets, then starts the queued loads with
 * loadTiles and sorts the tiles to draw. Finished downloads come back through dataCallback and
 * CallbackLink on another thread. Loads end through cancelTileLoad, which also stops the source,
 * or through cancelTileTask, which only deals with the task.
 */
#include "map/scene/tile_manager.h"

#include "map/engine/map_projection.h"
#include "map/engine/platform.h"
#include "map/engine/tile.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_task.h"
#include "map/scene/tile_task_queue.h"
#include "map/scene/tile_zoom.h"

#include <algorithm>

namespace MapEngine
{

// Leaves the caller's pointer null, so a second call does nothing; the TileEntry destructor relies
// on that after a TileSet has cancelled its loads.
void cancelTileTask(std::shared_ptr<TileTask>& task)
{
    if (!task)
        return;
    for (const std::shared_ptr<TileTask>& subTask : task->getSubTasks())
        if (subTask)
            subTask->cancel();
    task->getSubTasks().clear();
    task->cancel();
    task.reset();
}

void cancelTileLoad(TileSource& source, std::shared_ptr<TileTask>& task)
{
    if (!task)
        return;
    if (!task->isCancelled())
        source.cancelLoadingTile(*task);
    cancelTileTask(task);
}

TileManager::TileEntry::~TileEntry() { cancelTileTask(task); }

TileManager::TileSet::~TileSet()
{
    for (auto& [id, entry] : entries)
        if (source)
            cancelTileLoad(*source, entry.task);
}

void TileManager::CallbackLink::deliver(const std::shared_ptr<TileTask>& task)
{
    if (!task)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (queue == nullptr)
        return;
    // A ready task needs only a new frame; one with data but not ready goes to a worker; one with
    // neither brought nothing and is cancelled.
    if (task->isReady())
        platform->requestRender();
    else if (task->hasData())
        queue->enqueue(task);
    else
        task->cancel();
}

TileManager::TileManager(Platform& platform, TileTaskQueue& worker)
    : tileCache(std::make_unique<TileCache>(kCacheLimit)), tileWorker(worker), link(std::make_shared<CallbackLink>())
{
    link->platform = &platform;
    link->queue = &worker;
    // Captures the link and not the manager, so a late download still finds valid memory.
    dataCallback = [link = link](std::shared_ptr<TileTask> task) { link->deliver(task); };
}

TileManager::~TileManager()
{
    // Done before the lock is taken, so the sources are not called with it held.
    tileSets.clear();
    std::lock_guard<std::mutex> lock(link->mutex);
    link->queue = nullptr;
    link->platform = nullptr;
}

void TileManager::setTileSources(const std::vector<std::shared_ptr<TileSource>>& sources)
{
    tileCache->clear();
    tileSets.clear();
    for (const std::shared_ptr<TileSource>& source : sources)
    {
        if (!source || !source->getGeneratesGeometry())
            continue;
        const bool named = std::any_of(tileSets.begin(), tileSets.end(), [&](const std::unique_ptr<TileSet>& set) {
            return set->source->getName() == source->getName();
        });
        if (!named)
            tileSets.push_back(std::make_unique<TileSet>(source));
    }
}

void TileManager::updateTileSets(const View& view)
{
    tiles.clear();
    tilesInProgress = 0;
    tileSetChanged = false;
    for (auto& tileSet : tileSets)
        tileSet->visibleTiles.clear();

    view.getVisibleTiles([&](TileID viewTile) {
        for (auto& tileSet : tileSets)
        {
            const ZoomOptions& zoom = tileSet->source->getZoomOptions();
            tileSet->visibleTiles.insert(TileZoom::adjustToSource(viewTile, zoom.zoomBias, zoom.maxZoom));
        }
    });

    const ViewState state = view.getState();
    for (auto& tileSet : tileSets)
    {
        const ZoomOptions& zoom = tileSet->source->getZoomOptions();
        // A set outside its display zooms is not updated: it keeps its entries but adds no tile to
        // draw.
        if (TileZoom::showsAtZoom(state.zoom, zoom.minDisplayZoom, zoom.maxDisplayZoom))
            updateTileSet(*tileSet, state);
    }

    // Runs after the last set has queued its loads, so that nearest first holds across sources.
    loadTiles();

    std::sort(tiles.begin(), tiles.end(), [](const std::shared_ptr<Tile>& a, const std::shared_ptr<Tile>& b) {
        if (a->sourceId != b->sourceId)
            return a->sourceId < b->sourceId;
        return a->id < b->id;
    });
    // unique compares neighbours only; the sort has put a tile added twice side by side.
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
}

void TileManager::enqueueLoad(TileSet& tileSet, TileID tileId, const ViewState& view)
{
    const glm::dvec2 center = MapProjection::tileCenter(tileId);
    // The squared distance is enough to order by: offsets of 3 and 4 give 25.
    const double dx = center.x - view.center.x;
    const double dy = center.y - view.center.y;
    insertLoad(loadTasks, LoadTask{tileId, &tileSet, dx * dx + dy * dy});
}

void TileManager::insertLoad(std::vector<LoadTask>& loads, LoadTask load)
{
    // With 1, 4 and 9 queued, a new 4 lands between the old 4 and the 9.
    auto after = std::upper_bound(loads.begin(), loads.end(), load.distance,
                                  [](double value, const LoadTask& queued) { return value < queued.distance; });
    loads.insert(after, load);
}

void TileManager::loadTiles()
{
    for (const LoadTask& load : loadTasks)
    {
        // Looked up again by id, so an entry that has gone or lost its task since it was queued is
        // skipped.
        auto found = load.tileSet->entries.find(load.tileId);
        if (found == load.tileSet->entries.end() || !found->second.task)
            continue;
        load.tileSet->source->loadTileData(found->second.task, dataCallback);
    }
    loadTasks.clear();
}

void TileManager::clearTileSets(bool clearSourceData)
{
    for (auto& tileSet : tileSets)
    {
        // Cancelled here because the entries' own destructor would not tell the source to stop.
        for (auto& [id, entry] : tileSet->entries)
            cancelTileLoad(*tileSet->source, entry.task);
        tileSet->entries.clear();
        if (clearSourceData)
            tileSet->source->clearData();
    }
    tileCache->clear();
}

void TileManager::cancelTileTasks()
{
    for (auto& tileSet : tileSets)
    {
        for (auto& [id, entry] : tileSet->entries)
            cancelTileTask(entry.task);
        tileSet->source->clearData();
    }
    tileCache->clear();
}

} // namespace MapEngine
