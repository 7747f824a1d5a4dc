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
// Bounds: a tile image over kMaxTileSide a side is refused from its header, and the pixels of all
// tile textures alive in the process (cached, drawn or still in a task; CPU or GPU side) stay
// within kMaxDecodedBytes, reserved before decoding. A refused tile draws as missing, with a log
// line.
//
// Threads: tasks are created and completed on the main thread, decoded on tile workers, and their
// textures may be released last on any thread. The cache therefore has its own lock, taken for
// every find, insert and erase; no texture reference is ever dropped while that lock is held (a
// last release would re-enter it), and a release after the source is gone finds the cache gone and
// only destroys the texture.
class RasterSource : public TileSource
{
public:
    // Services send 256 or 512 pixels a side.
    static constexpr int kMaxTileSide = 1024;
    // About three times what a full-HD view of 512-pixel tiles holds (some 60 MiB drawn, 32 MiB
    // in the cache of built tiles), and low enough to keep the whole program below 512 MB.
    static constexpr size_t kMaxDecodedBytes = size_t(256) << 20;
    // The bytes reserved now by the tile textures of every raster source.
    static size_t decodedBytes();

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
    // Decoded with the source's options (the 1 x 1 fallback for bytes that do not decode); none for
    // no bytes, an image over kMaxTileSide a side, or one past kMaxDecodedBytes.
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
