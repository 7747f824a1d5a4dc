#pragma once

#include "map/engine/tile_id.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MapEngine
{

class Style;
class StyledMesh;
class Texture;
class View;

struct Raster
{
    TileID tileID;
    std::shared_ptr<Texture> texture;
};

// One built map tile: the styled meshes of one tile of one source (slot per style id), its raster
// textures and the matrices that place it relative to the camera. Geometry is in tile units; the
// model matrix scales it to metres. Written by its builder until published, then by the main
// thread only; shared through shared pointers and destroyed on any thread (meshes and textures
// queue their GL names for the main thread).
class Tile
{
public:
    Tile(TileID id, int32_t sourceId, int64_t sourceGeneration);
    virtual ~Tile();
    Tile(const Tile&) = delete;
    Tile& operator=(const Tile&) = delete;

    void initGeometry(uint32_t styleCount);
    // Slots are indexed by the style's id. Grows the slots to id + 1 when needed; replaces
    // (destroys) the slot's previous mesh.
    void setMesh(const Style& style, std::unique_ptr<StyledMesh> mesh);
    // The slot of the style, or an always-empty one beyond the slots. Read-only: setMesh writes.
    const std::unique_ptr<StyledMesh>& getMesh(const Style& style) const;
    size_t getMeshSlotCount() const { return meshes.size(); }
    void update(const View& view);
    // Sum of the meshes' buffer sizes and the rasters' texture sizes; a non-zero sum is cached.
    size_t getMemoryUsage();
    void emptyHook() {}

    TileID id;
    double scale;
    int32_t sourceId;
    int64_t sourceGeneration;
    bool proxy = false;
    glm::dvec2 origin;
    glm::mat4 modelMatrix;
    glm::mat4 mvp{1.0f};
    std::vector<Raster> rasters;

private:
    std::vector<std::unique_ptr<StyledMesh>> meshes;
    size_t memoryUsage = 0;
};

} // namespace MapEngine
