#include "map/scene/raster_source.h"

#include "map/engine/tile_data.h"
#include "map/scene/raster_tile_task.h"
#include "map/scene/tile_zoom.h"

#include <vector>

namespace MapEngine
{

namespace
{
// Textures are cached per data tile: s is the tile's own zoom.
TileID cacheKey(const TileID& tileId) { return TileID(tileId.x, tileId.y, tileId.z, tileId.z); }

std::shared_ptr<TileData> rasterSquare()
{
    auto data = std::make_shared<TileData>();
    TileDataFeature square;
    square.geometryType = GeometryType::polygons;
    square.polygons.push_back({{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}}});
    TileDataLayer layer;
    layer.features.push_back(std::move(square));
    data->layers.push_back(std::move(layer));
    return data;
}
} // namespace

RasterSource::RasterSource(std::string sourceName, std::unique_ptr<DataSource> chain, ZoomOptions options,
                           TextureSettings settings)
    : TileSource(std::move(sourceName), std::move(chain), options), textureCache(std::make_shared<TextureCache>()),
      textureOptions(settings), emptyTexture(std::make_shared<Texture>(settings))
{
    const int bytesPerPixel = emptyTexture->bytesPerPixel();
    const std::vector<uint8_t> zeros(size_t(bytesPerPixel), 0);
    emptyTexture->setPixelData(1, 1, bytesPerPixel, zeros.data(), zeros.size());
}

RasterSource::~RasterSource()
{
    tileData.reset();
    emptyTexture.reset();
    // Textures still in use outlive the cache; their release then only destroys them.
    textureCache.reset();
}

void RasterSource::loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback)
{
    std::weak_ptr<TileSource> weakSelf = shared_from_this();
    TileTaskCb wrapped = [weakSelf, callback = std::move(callback)](std::shared_ptr<TileTask> loaded) {
        std::shared_ptr<TileSource> self = weakSelf.lock();
        if (!self || !loaded)
            return;
        auto* raster = dynamic_cast<RasterTileTask*>(loaded.get());
        if (raster && !raster->hasData())
            raster->setRaster(Raster{loaded->getId(), static_cast<RasterSource&>(*self).emptyTexture});
        if (callback)
            callback(std::move(loaded));
    };
    TileSource::loadTileData(std::move(task), std::move(wrapped));
}

std::shared_ptr<TileData> RasterSource::parse(const TileTask& /*task*/) const { return nullptr; }

std::shared_ptr<RasterTileTask> RasterSource::makeRasterTask(TileID tileId, bool subTask)
{
    auto task = std::make_shared<RasterTileTask>(tileId, shared_from_this(), subTask);
    std::shared_ptr<Texture> cached = findTexture(tileId);
    if (cached)
    {
        task->setRaster(Raster{cacheKey(tileId), std::move(cached)});
        task->startedLoading();
    }
    return task;
}

std::shared_ptr<TileTask> RasterSource::createTask(TileID tileId)
{
    std::shared_ptr<RasterTileTask> task = makeRasterTask(tileId, false);
    createSubTasks(*task);
    return task;
}

void RasterSource::createRasterTask(TileTask& mainTask)
{
    std::shared_ptr<TileSource> mainSource = mainTask.getSource();
    const int32_t mainBias = mainSource ? mainSource->getZoomOptions().zoomBias : 0;
    const int32_t difference = getZoomOptions().zoomBias - mainBias;
    const TileID tileId = TileZoom::rasterTileFor(mainTask.getId(), difference, getZoomOptions().maxZoom);
    mainTask.getSubTasks().push_back(makeRasterTask(tileId, true));
}

void RasterSource::generateGeometry(bool generate)
{
    TileSource::generateGeometry(generate);
    if (generate)
        tileData = rasterSquare();
}

std::shared_ptr<Texture> RasterSource::findTexture(const TileID& tileId) const
{
    std::shared_ptr<Texture> found;
    std::lock_guard<std::mutex> lock(textureCache->mutex);
    auto entry = textureCache->entries.find(cacheKey(tileId));
    if (entry != textureCache->entries.end())
        found = entry->second.lock();
    // Returned, not dropped: the caller releases it after the lock.
    return found;
}

size_t RasterSource::textureCacheSize() const
{
    std::lock_guard<std::mutex> lock(textureCache->mutex);
    return textureCache->entries.size();
}

std::shared_ptr<Texture> RasterSource::cacheTexture(const TileID& tileId, std::unique_ptr<Texture> texture)
{
    const TileID key = cacheKey(tileId);
    std::shared_ptr<Texture> result;
    {
        std::lock_guard<std::mutex> lock(textureCache->mutex);
        std::weak_ptr<Texture>& slot = textureCache->entries[key];
        result = slot.lock();
        if (!result && texture)
        {
            std::weak_ptr<TextureCache> weakCache = textureCache;
            result = std::shared_ptr<Texture>(texture.release(), [weakCache, key](Texture* released) {
                if (std::shared_ptr<TextureCache> cache = weakCache.lock())
                {
                    std::lock_guard<std::mutex> cacheLock(cache->mutex);
                    auto entry = cache->entries.find(key);
                    // A texture cached anew for the key since this one's last release stays.
                    if (entry != cache->entries.end() && entry->second.expired())
                        cache->entries.erase(entry);
                }
                delete released;
            });
            slot = result;
        }
        else if (!result)
        {
            textureCache->entries.erase(key);
        }
    }
    // A texture the cache already had makes the given one surplus; it goes here, unlocked.
    texture.reset();
    return result;
}

std::unique_ptr<Texture> RasterSource::createTexture(const std::vector<char>& bytes) const
{
    if (bytes.empty())
        return nullptr;
    return std::make_unique<Texture>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), textureOptions);
}

} // namespace MapEngine
