/*
 * Turns downloaded bytes into an image in process and hands it over in complete, to the task's own
 * tile or, for a sub-task, to the main task's tile. The image is held either as a texture the task
 * owns or as a raster that shares one; process fills one of the two unless setRaster came first,
 * and attachTo treats them differently.
 */
#include "map/scene/raster_tile_task.h"

#include "map/engine/texture.h"
#include "map/engine/tile_data.h"
#include "map/scene/raster_source.h"
#include "map/scene/tile_styler.h"

namespace MapEngine
{

RasterTileTask::RasterTileTask(TileID tileId, const std::shared_ptr<TileSource>& owner, bool isSubTask)
    : BinaryTileTask(tileId, owner), subTask(isSubTask)
{
}

RasterTileTask::~RasterTileTask() = default;

bool RasterTileTask::hasData() const { return hasRawTileData() || imageStored.load(); }

bool RasterTileTask::isReady() const { return subTask ? imageStored.load() : isBuilt(); }

void RasterTileTask::setRaster(Raster attached)
{
    raster = std::make_unique<Raster>(std::move(attached));
    publishImage();
}

void RasterTileTask::publishImage() { imageStored.store(true); }

void RasterTileTask::process(TileStyler& styler)
{
    std::shared_ptr<TileSource> owner = source.lock();
    auto* rasterSource = dynamic_cast<RasterSource*>(owner.get());
    if (rasterSource == nullptr)
        return;
    // A raster given through setRaster skips decoding, but a main task still goes on to build its
    // tile.
    if (!texture && !raster)
    {
        // Downloaded bytes make the texture; none (or an empty body, or a refused image) gets the
        // source's empty one.
        if (BinaryTileTask::hasData())
            texture = rasterSource->createTexture(*getRawTileData());
        if (!texture)
            raster = std::make_unique<Raster>(Raster{tileId, rasterSource->getEmptyTexture()});
        // Must follow the stores above: a thread that sees the mark then also sees the image.
        publishImage();
    }
    if (subTask)
        return;
    const std::shared_ptr<TileData>& square = rasterSource->getTileData();
    if (!square)
    {
        // A source that builds no geometry has no tiles to build.
        cancel();
        return;
    }
    setTile(styler.build(tileId, *square, *rasterSource));
}

void RasterTileTask::attachTo(Tile& target)
{
    std::shared_ptr<TileSource> owner = source.lock();
    auto* rasterSource = dynamic_cast<RasterSource*>(owner.get());
    if (rasterSource == nullptr)
        return;
    if (raster)
    {
        // Bypasses the cache, so the source's empty texture is not cached under this tile's ID.
        target.rasters.push_back(Raster{raster->tileID, raster->texture});
        return;
    }
    // The move leaves texture null, so a second call appends nothing.
    if (texture)
        target.rasters.push_back(Raster{tileId, rasterSource->cacheTexture(tileId, std::move(texture))});
}

void RasterTileTask::complete()
{
    if (Tile* built = peekTile())
        attachTo(*built);
    TileTask::complete();
}

void RasterTileTask::complete(TileTask& mainTask)
{
    if (Tile* built = mainTask.peekTile())
        attachTo(*built);
}

} // namespace MapEngine
