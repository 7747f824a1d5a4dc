#pragma once

#include "map/engine/tile.h"
#include "map/scene/tile_task.h"

#include <atomic>
#include <memory>

namespace MapEngine
{

class Texture;

// The task of a raster source: an image downloaded, decoded into a texture on a tile worker and
// attached to a tile whose geometry is the source's square. A sub-task does the same for another
// source's task and attaches its texture to that task's tile.
//
// Threads: the texture or raster is stored by the URL thread (the empty texture of a failed
// download), a worker (the decoded image) or the main thread (a cached texture at creation),
// then published by an atomic mark; the main thread reads them only after isReady.
class RasterTileTask : public BinaryTileTask
{
public:
    RasterTileTask(TileID tileId, const std::shared_ptr<TileSource>& source, bool subTask);
    ~RasterTileTask() override;

    // Bytes (even none), a texture or a raster stored.
    bool hasData() const override;
    // A main task: its tile is built; a sub-task: it holds a texture or a raster.
    bool isReady() const override;
    void process(TileStyler& styler) override;
    void complete() override;
    void complete(TileTask& mainTask) override;

    bool isSubTask() const { return subTask; }
    // Attaches this texture instead of decoding one; replaces an earlier raster.
    void setRaster(Raster raster);
    // After isReady, or on the thread that stored it.
    const Raster* getRaster() const { return raster.get(); }
    const Texture* getTexture() const { return texture.get(); }

private:
    // Appends the texture (cached, or the raster's) to the tile's rasters.
    void attachTo(Tile& tile);
    void publishImage();

    bool subTask;
    std::unique_ptr<Texture> texture;
    std::unique_ptr<Raster> raster;
    std::atomic<bool> imageStored{false};
};

} // namespace MapEngine
