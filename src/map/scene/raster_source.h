#pragma once

#include "map/engine/texture.h"
#include "map/engine/tile_id.h"
#include "map/scene/tile_source.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace MapEngine
{

class RasterTileTask;
struct TileData;

// A tile source whose tiles are images drawn on one square per tile. Decoded textures are shared
// between tiles through a cache keyed by tile that holds them only weakly: a texture lives as
// long as some tile or task uses it, and its last release erases its entry.
//
// Threads: tasks are created and completed on the main thread, decoded on tile workers, and their
// textures may be released last on any thread. The cache therefore has its own lock, taken for
// every find, insert and erase; no texture reference is ever dropped while that lock is held (a
// last release would re-enter it), and a release after the source is gone finds the cache gone and
// only destroys the texture.
class RasterSource : public TileSource
{
public:
    RasterSource(std::string name, std::unique_ptr<DataSource> dataSource, ZoomOptions zoomOptions,
                 TextureSettings textureOptions);
    ~RasterSource() override;

    const char* mimeType() const override { return "image/png"; }
    // A download that brings no bytes completes with the empty texture.
    void loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback) override;
    std::shared_ptr<TileData> parse(const TileTask& task) const override;
    std::shared_ptr<TileTask> createTask(TileID tileId) override;
    // With true also (re)builds the raster square.
    void generateGeometry(bool generate) override;
    bool isRaster() const override { return true; }

    // A sub-task for a task of another source, appended to its sub-tasks.
    void createRasterTask(TileTask& mainTask);
    // The texture cached for the tile (the given one is dropped then), or the given one, cached.
    std::shared_ptr<Texture> cacheTexture(const TileID& tileId, std::unique_ptr<Texture> texture);
    // Decoded with the source's options; none for no bytes.
    std::unique_ptr<Texture> createTexture(const std::vector<char>& bytes) const;

    const TextureSettings& getTextureOptions() const { return textureOptions; }
    const std::shared_ptr<Texture>& getEmptyTexture() const { return emptyTexture; }
    const std::shared_ptr<TileData>& getTileData() const { return tileData; }
    // The live texture cached for the tile, or null.
    std::shared_ptr<Texture> findTexture(const TileID& tileId) const;
    size_t textureCacheSize() const;

private:
    struct TextureCache
    {
        mutable std::mutex mutex;
        std::map<TileID, std::weak_ptr<Texture>> entries;
    };

    std::shared_ptr<RasterTileTask> makeRasterTask(TileID tileId, bool subTask);

    std::shared_ptr<TextureCache> textureCache;
    TextureSettings textureOptions;
    std::shared_ptr<Texture> emptyTexture;
    std::shared_ptr<TileData> tileData;
};

} // namespace MapEngine
