/*
 * Carries one tile from its source to the tile manager. A task notes its owner's id and generation
 * at creation, process parses and styles the data on a worker, and complete and getTile then give
 * up the result. setTile stores the tile before raising the ready mark, so a thread that sees the
 * mark also finds the tile.
 */
#include "map/scene/tile_task.h"

#include "map/engine/tile.h"
#include "map/engine/tile_data.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_styler.h"

namespace MapEngine
{

TileTask::TileTask(TileID id, const std::shared_ptr<TileSource>& owner)
    : tileId(id), source(owner), sourceId(owner ? int64_t(owner->getId()) : 0),
      sourceGeneration(owner ? owner->getGeneration() : 0)
{
}

TileTask::~TileTask() = default;

bool TileTask::isReady() const
{
    if (loadPending.load())
        return false;
    return ready.load();
}

void TileTask::process(TileStyler& styler)
{
    std::shared_ptr<TileSource> owner = source.lock();
    if (!owner)
        return;
    std::shared_ptr<TileData> data = owner->parse(*this);
    if (!data)
    {
        // The task never becomes ready this way, so the manager does not take a tile from it.
        cancel();
        return;
    }
    setTile(styler.build(tileId, *data, *owner));
}

void TileTask::complete()
{
    for (const std::shared_ptr<TileTask>& subTask : subTasks)
        if (subTask)
            subTask->complete(*this);
}

void TileTask::complete(TileTask& /*mainTask*/) {}

std::unique_ptr<Tile> TileTask::getTile() { return std::move(tile); }

void TileTask::setTile(std::unique_ptr<Tile> built)
{
    tile = std::move(built);
    setReady();
}

bool BinaryTileTask::hasData() const { return rawDataStored.load() && rawTileData && !rawTileData->empty(); }

void BinaryTileTask::setRawTileData(std::shared_ptr<std::vector<char>> bytes)
{
    rawTileData = std::move(bytes);
    rawDataStored.store(true);
}

} // namespace MapEngine
