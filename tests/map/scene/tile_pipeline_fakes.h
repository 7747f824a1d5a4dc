#pragma once

#include "map/engine/map_projection.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/view.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_task.h"
#include "map/scene/tile_task_queue.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A tile whose memory is an RGBA raster texture of that many bytes (a multiple of 4).
inline std::shared_ptr<MapEngine::Tile> TileOfBytes(MapEngine::TileID tileId, int32_t sourceId, size_t bytes)
{
    auto tile = std::make_shared<MapEngine::Tile>(tileId, sourceId, 1);
    auto texture = std::make_shared<MapEngine::Texture>(MapEngine::TextureSettings{});
    const std::vector<uint8_t> pixels(bytes, 0);
    texture->setPixelData(int(bytes / 4), 1, 4, pixels.data(), pixels.size());
    tile->rasters.push_back(MapEngine::Raster{tileId, texture});
    return tile;
}

// A task the test builds by hand: finish() publishes a tile as a worker would.
class FakeTask : public MapEngine::BinaryTileTask
{
public:
    using BinaryTileTask::BinaryTileTask;

    void finish() { setTile(std::make_unique<MapEngine::Tile>(tileId, int32_t(sourceId), sourceGeneration)); }
};

// A source whose loads the test answers: it records loads and cancels and keeps every task and
// its callback.
class FakeSource : public MapEngine::TileSource
{
public:
    FakeSource(std::string name, MapEngine::ZoomOptions zoom) : TileSource(std::move(name), nullptr, zoom)
    {
        generateGeometry(true);
    }

    std::shared_ptr<MapEngine::TileTask> createTask(MapEngine::TileID tileId) override
    {
        auto task = std::make_shared<FakeTask>(tileId, shared_from_this());
        created.push_back(task);
        return task;
    }
    void loadTileData(std::shared_ptr<MapEngine::TileTask> task, MapEngine::TileTaskCb callback) override
    {
        loads.push_back(task->getId());
        if (task->needsLoading())
            task->startedLoading();
        callbacks[task->getId()] = std::move(callback);
    }
    void cancelLoadingTile(MapEngine::TileTask& task) override { cancels.push_back(task.getId()); }

    // The newest task made for the tile, or null.
    std::shared_ptr<FakeTask> taskFor(MapEngine::TileID tileId) const
    {
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            if ((*it)->getId() == tileId)
                return *it;
        return nullptr;
    }

    std::vector<std::shared_ptr<FakeTask>> created;
    std::vector<MapEngine::TileID> loads;
    std::vector<MapEngine::TileID> cancels;
    std::map<MapEngine::TileID, MapEngine::TileTaskCb> callbacks;
};

// Keeps what the manager hands to the workers.
class RecordingQueue : public MapEngine::TileTaskQueue
{
public:
    void enqueue(std::shared_ptr<MapEngine::TileTask> task) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tasks.size();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<MapEngine::TileTask>> tasks;
};

// A point inside the tile away from its edges and from the edges of its children and
// grandchildren, so a 2 x 2 pixel view over it sees one tile at each zoom.
inline glm::dvec2 PointIn(MapEngine::TileID tile)
{
    const glm::dvec2 corner = MapEngine::MapProjection::tileSouthWestCorner(tile);
    const double size = MapEngine::MapProjection::metersPerTileAtZoom(tile.z);
    return corner + glm::dvec2(0.3 * size, 0.3 * size);
}

inline void LookAt(MapEngine::View& view, glm::dvec2 point, float zoom)
{
    view.setZoom(zoom);
    view.setPosition(point.x, point.y);
    view.update();
}

// The tile of zoom z that holds the point.
inline MapEngine::TileID TileAt(glm::dvec2 point, int z)
{
    const double size = MapEngine::MapProjection::metersPerTileAtZoom(z);
    const double h = MapEngine::MapProjection::kHalfCircumference;
    return MapEngine::TileID(int32_t(std::floor((point.x + h) / size)), int32_t(std::floor((h - point.y) / size)),
                             int8_t(z));
}
