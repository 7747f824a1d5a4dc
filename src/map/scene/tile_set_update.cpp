// The per-source step of the tile manager's frame update: finished tiles taken in, the walk of
// the visible tiles against the held ones, proxies for loading tiles, removals and priorities.
#include "map/engine/tile.h"
#include "map/scene/tile_manager.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_task.h"
#include "map/scene/tile_zoom.h"

namespace MapEngine
{

namespace
{
// A built main task is not enough: its sub-tasks still have to complete against it, so a tile
// counts as finished only when each non-null sub-task is ready too.
bool allReady(const TileTask& task)
{
    if (!task.isReady())
        return false;
    for (const std::shared_ptr<TileTask>& subTask : task.getSubTasks())
        if (subTask && !subTask->isReady())
            return false;
    return true;
}

// One waiting sub-task is enough, even when the main task has started. A data source that refuses
// a load leaves needsLoading true, which is how a visible tile comes to be queued again on a later
// update.
bool needsLoadingAgain(const TileTask& task)
{
    if (task.needsLoading())
        return true;
    for (const std::shared_ptr<TileTask>& subTask : task.getSubTasks())
        if (subTask && subTask->needsLoading())
            return true;
    return false;
}

// A missing task and a cancelled one both count as not running; a task that is built but not yet
// taken in still counts as running.
bool isRunning(const std::shared_ptr<TileTask>& task) { return task && !task->isCancelled(); }

// The relative of a proxy bit, in the order clearProxyTiles releases them.
TileID relativeFor(TileID id, uint8_t bit, const ZoomOptions& zoom)
{
    switch (bit)
    {
    case TileManager::proxyParent2:
        return TileZoom::parent(TileZoom::parent(id, zoom.zoomBias), zoom.zoomBias);
    case TileManager::proxyParent:
        return TileZoom::parent(id, zoom.zoomBias);
    case TileManager::proxyChild0:
        return TileZoom::child(id, 0, zoom.maxZoom);
    case TileManager::proxyChild1:
        return TileZoom::child(id, 1, zoom.maxZoom);
    case TileManager::proxyChild2:
        return TileZoom::child(id, 2, zoom.maxZoom);
    default:
        return TileZoom::child(id, 3, zoom.maxZoom);
    }
}
} // namespace

// Returns whether any tile came in, which later makes updateShownTile look for proxies again.
// Entries must not be erased inside this loop, so clearProxyTiles only collects the ids of
// released proxies in removals.
bool TileManager::takeFinishedTasks(TileSet& tileSet, std::vector<TileID>& removals)
{
    bool newTiles = false;
    for (auto& [id, entry] : tileSet.entries)
    {
        if (!entry.task || !allReady(*entry.task))
            continue;
        // Has to come before getTile, which moves the tile out: sub-tasks complete against a main
        // task that still owns its tile, and afterwards peekTile would give them null.
        entry.task->complete();
        std::unique_ptr<Tile> built = entry.task->getTile();
        entry.tile = std::shared_ptr<Tile>(std::move(built));
        entry.task.reset();
        clearProxyTiles(tileSet, id, entry, removals);
        tileSetChanged = true;
        newTiles = true;
    }
    return newTiles;
}

void TileManager::updateShownTile(TileSet& tileSet, TileID heldId, TileEntry& entry, const ViewState& view,
                                  bool newTiles)
{
    TileSource& source = *tileSet.source;
    entry.visible = true;
    if (entry.tile)
    {
        // An outdated tile is shown as well; the stale test below only starts its replacement.
        tiles.push_back(entry.tile);
    }
    else if (!entry.task)
    {
        entry.task = source.createTask(heldId);
        enqueueLoad(tileSet, heldId, view);
    }
    else if (isRunning(entry.task) && needsLoadingAgain(*entry.task))
    {
        enqueueLoad(tileSet, heldId, view);
    }

    // Stale data: a tile or a cancelled task of an older generation is loaded again.
    const bool stale = entry.tile ? entry.tile->sourceGeneration < source.getGeneration() && !isRunning(entry.task)
                                  : entry.task && entry.task->isCancelled() &&
                                        entry.task->getSourceGeneration() < source.getGeneration();
    // With the source at generation 2, a tile of generation 1 gets a new task unless one is
    // already running. Without that exception each update would replace the task before it could
    // finish.
    if (stale)
    {
        entry.task = source.createTask(heldId);
        enqueueLoad(tileSet, heldId, view);
    }

    // Tested after the stale branch so that a task created there is counted too. Proxies are
    // sought again only when some tile came in during this update, since that tile may now serve
    // as one.
    if (isRunning(entry.task))
    {
        ++tilesInProgress;
        if (newTiles)
            updateProxyTiles(tileSet, heldId, entry);
    }
}

void TileManager::removeTiles(TileSet& tileSet, std::vector<TileID>& removals)
{
    // Clearing an entry's proxies may add further ids.
    while (!removals.empty())
    {
        const TileID id = removals.back();
        removals.pop_back();
        auto found = tileSet.entries.find(id);
        // An id queued by takeFinishedTasks may have become visible or a proxy again during the
        // walk, and the same id may be queued twice, so the conditions are checked afresh before
        // anything is erased.
        if (found == tileSet.entries.end() || found->second.visible || found->second.proxyCount > 0)
            continue;
        // Must precede the erase, because the entry's proxyFlags are the record of which relatives
        // it holds. If it was the last user of a hidden parent, the parent's count falls from 1 to
        // 0 and its id joins the list this loop is emptying.
        clearProxyTiles(tileSet, id, found->second, removals);
        removeTile(tileSet, found);
    }
}

// Runs after the removals, when the proxy counts are settled for this update, so the proxy marks
// on tasks and tiles agree with them.
void TileManager::setTilePriorities(TileSet& tileSet, const ViewState& view)
{
    for (auto& [id, entry] : tileSet.entries)
    {
        if (isRunning(entry.task))
        {
            entry.task->setPriority(TileZoom::priority(id, view.center, view.zoom));
            entry.task->setProxy(entry.proxyCount > 0);
        }
        if (entry.tile)
            entry.tile->proxy = entry.proxyCount > 0;
    }
}

// Erasing waits until the walk is over. This keeps the held iterator valid, and an entry dropped
// early in the walk can still be claimed as a proxy by a visible tile that comes later.
void TileManager::updateTileSet(TileSet& tileSet, const ViewState& view)
{
    TileSource& source = *tileSet.source;
    std::vector<TileID> removals;

    const bool newTiles = takeFinishedTasks(tileSet, removals);

    // The walk: both sides in TileID order, an exhausted side comparing after every real id.
    const TileZoom::LoadWindow window = TileZoom::loadWindow(view.zoom);
    auto visible = tileSet.visibleTiles.begin();
    auto held = tileSet.entries.begin();
    while (visible != tileSet.visibleTiles.end() || held != tileSet.entries.end())
    {
        const TileID visibleId = visible != tileSet.visibleTiles.end() ? *visible : invalidTileID;
        const TileID heldId = held != tileSet.entries.end() ? held->first : invalidTileID;
        // With A and C visible and B and C held, the walk adds A, treats B as no longer visible,
        // and then updates C, where neither flag is set.
        const bool visibleFirst =
            held == tileSet.entries.end() || (visible != tileSet.visibleTiles.end() && visibleId < heldId);
        const bool heldFirst =
            visible == tileSet.visibleTiles.end() || (held != tileSet.entries.end() && heldId < visibleId);

        if (visibleFirst)
        {
            if (!addTile(tileSet, visibleId))
            {
                enqueueLoad(tileSet, visibleId, view);
                ++tilesInProgress;
            }
            ++visible;
            // The new entry sorts before the held one, so the held side stays where it was.
            continue;
        }

        TileEntry& entry = held->second;
        if (heldFirst)
        {
            // An entry that nobody uses as a proxy is queued for removal. One in use stays and is
            // drawn if it has a tile; if it is still loading, the load is cancelled only at or
            // beyond the edges of the load window.
            if (entry.proxyCount <= 0)
                removals.push_back(heldId);
            else if (entry.tile)
                tiles.push_back(entry.tile);
            else if (isRunning(entry.task) && (heldId.z >= window.maxLoadZoom || heldId.z <= window.minLoadZoom))
                cancelTileLoad(source, entry.task);
            entry.visible = false;
            ++held;
            continue;
        }

        // Visible and held.
        updateShownTile(tileSet, heldId, entry, view, newTiles);
        ++visible;
        ++held;
    }

    removeTiles(tileSet, removals);
    setTilePriorities(tileSet, view);
}

bool TileManager::addTile(TileSet& tileSet, TileID tileId)
{
    TileSource& source = *tileSet.source;
    std::shared_ptr<Tile> tile = tileCache->take(TileCacheKey{source.getId(), tileId});
    // A cached tile of another generation is discarded, and the id is then loaded like one that
    // was not cached.
    if (tile && tile->sourceGeneration == source.getGeneration())
        tiles.push_back(tile);
    else
        tile.reset();

    // The entry may already exist, because a proxy lookup for an earlier visible tile can have
    // inserted this id from the cache. try_emplace then keeps that entry and its tile, and no task
    // is created.
    auto [position, inserted] = tileSet.entries.try_emplace(tileId, tile);
    TileEntry& entry = position->second;
    if (!entry.tile)
    {
        updateProxyTiles(tileSet, tileId, entry);
        entry.task = source.createTask(tileId);
    }
    entry.visible = true;
    return entry.tile != nullptr;
}

void TileManager::removeTile(TileSet& tileSet, std::map<TileID, TileEntry>::iterator& position)
{
    TileEntry& entry = position->second;
    // A running task means the tile is absent or being replaced, so the load is cancelled and
    // nothing is cached. On return position refers to the entry after the erased one.
    if (!isRunning(entry.task))
    {
        if (entry.tile)
            tileCache->put(TileCacheKey{tileSet.source->getId(), entry.tile->id}, entry.tile);
    }
    else
    {
        cancelTileLoad(*tileSet.source, entry.task);
    }
    position = tileSet.entries.erase(position);
}

void TileManager::updateProxyTiles(TileSet& tileSet, TileID tileId, TileEntry& entry)
{
    const ZoomOptions& zoom = tileSet.source->getZoomOptions();
    const TileID parentId = TileZoom::parent(tileId, zoom.zoomBias);
    // The nearest ancestor is preferred, and the first one accepted ends the search; children are
    // tried only when neither ancestor was.
    if (parentId.z >= zoom.minDisplayZoom && addProxy(tileSet, entry, parentId, proxyParent))
        return;
    const TileID grandparentId = TileZoom::parent(parentId, zoom.zoomBias);
    if (grandparentId.z >= zoom.minDisplayZoom && addProxy(tileSet, entry, grandparentId, proxyParent2))
        return;
    if (tileId.z >= zoom.maxZoom)
        return;
    // Each child that can be found is taken, not just the first. clearProxyTiles undoes these bits
    // through proxyChild0 to proxyChild3, so bit i has to stand for child i.
    for (int i = 0; i < 4; ++i)
        addProxy(tileSet, entry, TileZoom::child(tileId, i, zoom.maxZoom), uint8_t(1u << i));
}

bool TileManager::addProxy(TileSet& tileSet, TileEntry& entry, TileID proxyId, uint8_t bit)
{
    if (!TileZoom::isValid(proxyId))
        return false;
    auto found = tileSet.entries.find(proxyId);
    if (found != tileSet.entries.end())
    {
        // The bit ensures that an entry counts at most once towards each relative, however often
        // its proxies are updated, which matches the single decrement in clearProxyTiles.
        if (entry.proxyFlags & bit)
            return false;
        entry.proxyFlags |= bit;
        ++found->second.proxyCount;
        if (found->second.tile)
            tiles.push_back(found->second.tile);
        // Also true when the relative has no tile yet: a parent that is still loading is reserved,
        // and this call does not go on to the grandparent.
        return true;
    }
    std::shared_ptr<Tile> cached = tileCache->take(TileCacheKey{tileSet.source->getId(), proxyId});
    if (!cached || (entry.proxyFlags & bit))
        return false;
    entry.proxyFlags |= bit;
    auto [proxy, inserted] = tileSet.entries.try_emplace(proxyId, cached);
    proxy->second.proxyCount = 1;
    tiles.push_back(cached);
    return true;
}

void TileManager::clearProxyTiles(TileSet& tileSet, TileID tileId, TileEntry& entry, std::vector<TileID>& removals)
{
    static const uint8_t order[] = {proxyParent2, proxyParent, proxyChild0, proxyChild1, proxyChild2, proxyChild3};
    const ZoomOptions& zoom = tileSet.source->getZoomOptions();
    for (uint8_t bit : order)
    {
        if ((entry.proxyFlags & bit) == 0)
            continue;
        entry.proxyFlags &= uint8_t(~bit);
        const TileID relative = relativeFor(tileId, bit, zoom);
        auto found = tileSet.entries.find(relative);
        if (found == tileSet.entries.end())
            continue;
        TileEntry& proxy = found->second;
        // At 0 a hidden relative is only queued; whether it really goes is decided in removeTiles.
        proxy.proxyCount = std::max(proxy.proxyCount - 1, 0);
        if (proxy.proxyCount == 0 && !proxy.visible)
            removals.push_back(relative);
    }
}

} // namespace MapEngine
