/*
 * Supplies tiles with textures decoded from image bytes and shares each texture among the tasks
 * that need it. New tasks look in the cache first; otherwise the bytes come through the base
 * class's loading, createTexture decodes them and cacheTexture makes the result shareable. The
 * cache holds weak pointers, so a texture lives as long as its users, and its last release removes
 * the entry. Decoded bytes count against one limit common to all raster sources, and a tile that
 * loads without data gets a one-pixel texture.
 */
#include "map/scene/raster_source.h"

#include "map/engine/tile_data.h"
#include "map/scene/raster_tile_task.h"
#include "map/scene/tile_zoom.h"

#include "core/log.h"

#include <atomic>
#include <new>
#include <vector>

namespace MapEngine
{

namespace
{
// Textures are cached per data tile: s is the tile's own zoom.
TileID cacheKey(const TileID& tileId) { return TileID(tileId.x, tileId.y, tileId.z, tileId.z); }

// Bytes reserved by living tile textures and by decodes in progress, across all sources.
std::atomic<size_t> g_decodedBytes{0};
// One line when tiles start to be refused, not one per tile.
std::atomic<bool> g_budgetRefusalLogged{false};

bool reserveDecodedBytes(size_t bytes)
{
    size_t held = g_decodedBytes.load();
    do
    {
        // Written as a subtraction so that a huge request cannot overflow the sum; the count never
        // passes the limit, so the difference cannot wrap either. With a limit of 100 and 90 held,
        // 10 fits and 11 is refused. A failed exchange below reloads the count, and the test runs
        // again.
        if (bytes > RasterSource::kMaxDecodedBytes - held)
        {
            if (!g_budgetRefusalLogged.exchange(true))
                LOG_ERROR("Raster tiles hold %zu MiB, their limit: further tiles draw as missing\n", held >> 20);
            return false;
        }
    } while (!g_decodedBytes.compare_exchange_weak(held, held + bytes));
    // A reservation that succeeds arms the message again for the next time the limit is hit.
    g_budgetRefusalLogged.store(false);
    return true;
}

// A tile texture holding its share of the decoded bytes until it is destroyed.
class BudgetedTexture : public Texture
{
public:
    // Reserves before decoding; none past the limit.
    static std::unique_ptr<Texture> decode(const std::vector<char>& bytes, TextureSettings settings, size_t claimed)
    {
        // Claimed up front, so that several decodes running at once cannot pass the limit
        // together.
        if (!reserveDecodedBytes(claimed))
            return nullptr;
        std::unique_ptr<BudgetedTexture> texture(new (std::nothrow) BudgetedTexture(settings, claimed));
        if (!texture)
        {
            // There is no object whose destructor would give the claim back, so it is returned by
            // hand.
            g_decodedBytes -= claimed;
            return nullptr;
        }
        texture->loadImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // A failed decode keeps one pixel, not what its header claimed.
        const size_t used = texture->getMemoryUsage();
        // A header claiming 256 x 256 pixels of 4 bytes reserves 262144; if one pixel remains,
        // 262140 go back now. Lowering the reservation as well keeps the destructor from returning
        // them twice.
        if (used < texture->reserved)
        {
            g_decodedBytes -= texture->reserved - used;
            texture->reserved = used;
        }
        return texture;
    }

    ~BudgetedTexture() override { g_decodedBytes -= reserved; }

private:
    BudgetedTexture(TextureSettings settings, size_t claimed) : Texture(settings), reserved(claimed) {}

    size_t reserved;
};

// One square covering the whole tile in 0 to 1 coordinates; the ring repeats its first point to
// close.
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
    // One pixel of zero bytes, sized by the format in the settings; loadTileData gives it to tiles
    // without data.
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
    // Weak, so that a pending download does not keep the source alive; once the source is gone the
    // caller's callback is not called.
    std::weak_ptr<TileSource> weakSelf = shared_from_this();
    TileTaskCb wrapped = [weakSelf, callback = std::move(callback)](std::shared_ptr<TileTask> loaded) {
        std::shared_ptr<TileSource> self = weakSelf.lock();
        if (!self || !loaded)
            return;
        auto* raster = dynamic_cast<RasterTileTask*>(loaded.get());
        // A failed download still leaves the task with a raster. This texture is not put in the
        // cache, so a later task for the tile does not find it there.
        if (raster && !raster->hasData())
            raster->setRaster(Raster{loaded->getId(), static_cast<RasterSource&>(*self).emptyTexture});
        if (callback)
            callback(std::move(loaded));
    };
    TileSource::loadTileData(std::move(task), std::move(wrapped));
}

// The downloaded bytes are an image; the geometry is the square that generateGeometry sets.
std::shared_ptr<TileData> RasterSource::parse(const TileTask& /*task*/) const { return nullptr; }

std::shared_ptr<RasterTileTask> RasterSource::makeRasterTask(TileID tileId, bool subTask)
{
    auto task = std::make_shared<RasterTileTask>(tileId, shared_from_this(), subTask);
    std::shared_ptr<Texture> cached = findTexture(tileId);
    // The lookup returned an owning pointer, so the texture cannot vanish before the task holds
    // it.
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
    // A main task whose source is gone counts as bias 0. With a bias of 1 here and 0 there, the
    // difference is 1.
    const int32_t mainBias = mainSource ? mainSource->getZoomOptions().zoomBias : 0;
    const int32_t difference = getZoomOptions().zoomBias - mainBias;
    const TileID tileId = TileZoom::rasterTileFor(mainTask.getId(), difference, getZoomOptions().maxZoom);
    mainTask.getSubTasks().push_back(makeRasterTask(tileId, true));
}

void RasterSource::generateGeometry(bool generate)
{
    // The base call comes first, so the square replaces whatever tile data it left.
    TileSource::generateGeometry(generate);
    if (generate)
        tileData = rasterSquare();
}

std::shared_ptr<Texture> RasterSource::findTexture(const TileID& tileId) const
{
    // Declared before the guard, so it is destroyed after the unlock. Dropping the last reference
    // runs the deleter from cacheTexture, which takes the same mutex and would deadlock under it.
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
    // Can include entries whose texture has just expired and whose deleter has not erased them
    // yet.
    return textureCache->entries.size();
}

// When two threads decode the same tile, the first to get here wins and both receive its texture.
// A null texture just looks up what is cached.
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
            // The deleter holds the cache weakly, so textures do not keep it alive after the
            // source is gone.
            result = std::shared_ptr<Texture>(texture.release(), [weakCache, key](Texture* released) {
                // Outlives the lock below, so the texture is destroyed after the mutex is free.
                const std::unique_ptr<Texture> owned(released);
                if (std::shared_ptr<TextureCache> cache = weakCache.lock())
                {
                    std::lock_guard<std::mutex> cacheLock(cache->mutex);
                    auto entry = cache->entries.find(key);
                    // A texture cached anew for the key since this one's last release stays.
                    if (entry != cache->entries.end() && entry->second.expired())
                        cache->entries.erase(entry);
                }
            });
            slot = result;
        }
        else if (!result)
        {
            // The index operator above created an empty slot for the key; nothing would remove it
            // later.
            textureCache->entries.erase(key);
        }
    }
    // A texture the cache already had makes the given one surplus; it goes here, unlocked.
    texture.reset();
    return result;
}

size_t RasterSource::decodedBytes() { return g_decodedBytes.load(); }

std::unique_ptr<Texture> RasterSource::createTexture(const std::vector<char>& bytes) const
{
    if (bytes.empty())
        return nullptr;
    // Takes its pixel size from the empty texture, which was built with the same settings.
    const size_t bytesPerPixel = size_t(emptyTexture->bytesPerPixel());
    // Bytes that do not decode still take the fallback pixel.
    size_t claimed = bytesPerPixel;
    int width = 0;
    int height = 0;
    if (Texture::readImageSize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), width, height) &&
        width > 0 && height > 0)
    {
        // Checked before the multiplication and before any decoding, so an oversized header costs
        // no memory.
        if (width > kMaxTileSide || height > kMaxTileSide)
        {
            LOG_ERROR("Raster tile of %d x %d pixels refused: more than %d a side\n", width, height, kMaxTileSide);
            return nullptr;
        }
        // For example, 256 x 256 pixels of 4 bytes claim 262144 bytes.
        claimed = size_t(width) * size_t(height) * bytesPerPixel;
    }
    // Null here means that the byte limit was reached or the texture object could not be
    // allocated.
    return BudgetedTexture::decode(bytes, textureOptions, claimed);
}

} // namespace MapEngine
