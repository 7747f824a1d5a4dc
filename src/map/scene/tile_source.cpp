/*
 * Creates the tasks for a source's tiles and routes their loading and cancelling to a chain of
 * data sources. loadTileData offers a waiting task to the chain, or hands one that already has
 * data straight to the callback, and then has each sub-task's own source do the same. Raster
 * sources that were added contribute sub-tasks to the tasks created afterwards. clearData empties
 * the chain and raises the generation, by which the tile manager recognises tiles that need
 * loading again.
 */
#include "map/scene/tile_source.h"

#include "map/engine/polygon_builder.h"
#include "map/engine/tile_data.h"
#include "map/scene/raster_source.h"
#include "map/scene/tile_task.h"
#include "map/scene/tile_zoom.h"

#include <atomic>
#include <cmath>

namespace MapEngine
{

namespace
{
std::atomic<int32_t> nextSourceId{0};
} // namespace

bool TileSource::DataSource::loadTileData(std::shared_ptr<TileTask> /*task*/, TileTaskCb /*callback*/) { return false; }

void TileSource::DataSource::cancelLoadingTile(TileTask& task)
{
    if (next)
        next->cancelLoadingTile(task);
}

void TileSource::DataSource::clear()
{
    if (next)
        next->clear();
}

TileSource::TileSource(std::string sourceName, std::unique_ptr<DataSource> chain, ZoomOptions options)
    : name(std::move(sourceName)), zoomOptions(options), id(nextSourceId.fetch_add(1)), dataSource(std::move(chain))
{
}

TileSource::~TileSource() { TileSource::clearData(); }

void TileSource::loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback)
{
    if (!task)
        return;
    if (dataSource)
    {
        if (task->needsLoading())
        {
            // A false answer leaves the task waiting, so it can be offered to the chain again.
            if (dataSource->loadTileData(task, callback))
                task->startedLoading();
        }
        else if (task->hasData() && callback)
        {
            callback(task);
        }
    }
    // A copy: a callback above may have changed the list.
    const std::vector<std::shared_ptr<TileTask>> subTasks = task->getSubTasks();
    for (const std::shared_ptr<TileTask>& subTask : subTasks)
    {
        // A sub-task whose source is gone can be neither loaded nor cancelled: skipped.
        if (std::shared_ptr<TileSource> owner = subTask ? subTask->getSource() : nullptr)
            owner->loadTileData(subTask, callback);
    }
}

void TileSource::cancelLoadingTile(TileTask& task)
{
    if (dataSource)
        dataSource->cancelLoadingTile(task);
    for (const std::shared_ptr<TileTask>& subTask : task.getSubTasks())
        if (std::shared_ptr<TileSource> owner = subTask ? subTask->getSource() : nullptr)
            owner->cancelLoadingTile(*subTask);
}

std::shared_ptr<TileData> TileSource::parse(const TileTask& /*task*/) const { return nullptr; }

void TileSource::clearData()
{
    if (dataSource)
        dataSource->clear();
    ++generation;
}

std::shared_ptr<TileTask> TileSource::createTask(TileID tileId)
{
    // The source must already be held by a shared pointer, otherwise shared_from_this throws
    // std::bad_weak_ptr; a constructor therefore cannot create tasks.
    auto task = std::make_shared<BinaryTileTask>(tileId, shared_from_this());
    createSubTasks(*task);
    return task;
}

int32_t TileSource::zoomBiasFromTileSize(int tileSize)
{
    if (tileSize <= 0 || !isPowerOfTwo(tileSize))
        return 0;
    // A size of 512 gives 1, 256 gives 0 and 128 gives -1; sizes such as 0 or 300 were answered
    // with 0 above.
    return static_cast<int32_t>(std::log2(double(tileSize) / 256.0));
}

void TileSource::addRasterSource(const std::shared_ptr<TileSource>& source)
{
    auto* raster = dynamic_cast<RasterSource*>(source.get());
    if (raster == nullptr)
        return;
    const ZoomOptions& other = raster->getZoomOptions();
    zoomOptions.minDisplayZoom = TileZoom::combineMinDisplayZoom(zoomOptions.minDisplayZoom, other.minDisplayZoom);
    zoomOptions.maxDisplayZoom = TileZoom::combineMaxDisplayZoom(zoomOptions.maxDisplayZoom, other.maxDisplayZoom);
    // Only a bare pointer is kept, so the raster source has to stay alive for as long as
    // createSubTasks may use it.
    rasterSources.push_back(raster);
}

void TileSource::createSubTasks(TileTask& task)
{
    for (RasterSource* raster : rasterSources)
        raster->createRasterTask(task);
}

} // namespace MapEngine
