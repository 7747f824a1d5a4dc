/*
 * Places one tile in the camera's space and holds its meshes in slots indexed by style id. The
 * constructor fixes the scale on the model matrix diagonal, and update then rewrites only the
 * translation and the combined matrix, so it has to run after the view changes and before mvp is
 * used.
 */
#include "map/engine/tile.h"

#include "map/engine/map_projection.h"
#include "map/engine/mesh.h"
#include "map/engine/style.h"
#include "map/engine/texture.h"
#include "map/engine/view.h"

namespace MapEngine
{

Tile::Tile(TileID tileId, int32_t source, int64_t generation)
    : id(tileId), scale(MapProjection::metersPerTileAtZoom(tileId.z)), sourceId(source), sourceGeneration(generation),
      origin(MapProjection::tileSouthWestCorner(tileId)), modelMatrix(1.0f)
{
    modelMatrix[0][0] = float(scale);
    modelMatrix[1][1] = float(scale);
    modelMatrix[2][2] = float(scale);
}

Tile::~Tile() = default;

void Tile::initGeometry(uint32_t styleCount) { meshes.resize(styleCount); }

void Tile::setMesh(const Style& style, std::unique_ptr<StyledMesh> mesh)
{
    const uint32_t styleId = style.getId();
    if (styleId >= meshes.size())
        meshes.resize(size_t(styleId) + 1);
    meshes[styleId] = std::move(mesh);
}

const std::unique_ptr<StyledMesh>& Tile::getMesh(const Style& style) const
{
    // A reference is returned, so the empty answer has to be an object that outlives the call.
    static const std::unique_ptr<StyledMesh> noMesh;
    const uint32_t styleId = style.getId();
    if (styleId >= meshes.size())
        return noMesh;
    return meshes[styleId];
}

void Tile::update(const View& view)
{
    // Measured at the tile's centre, then moved back half a tile to the origin corner: scale 100
    // and a relative centre of (30, 10) give (-20, -40). The sums stay in double until the final
    // narrowing.
    const double half = 0.5 * scale;
    const glm::dvec2 relative = view.getRelativeMeters(origin.x + half, origin.y + half);
    modelMatrix[3][0] = float(relative.x - half);
    modelMatrix[3][1] = float(relative.y - half);
    mvp = view.getViewProjectionMatrix() * modelMatrix;
}

size_t Tile::getMemoryUsage()
{
    // 0 doubles as "not summed yet", so a tile without data is summed again on each call. Meshes
    // and rasters added after a non-zero sum are not counted.
    if (memoryUsage != 0)
        return memoryUsage;
    size_t sum = 0;
    for (const auto& mesh : meshes)
    {
        if (mesh)
            sum += mesh->bufferSize();
    }
    for (const Raster& raster : rasters)
    {
        if (raster.texture)
            sum += raster.texture->getMemoryUsage();
    }
    memoryUsage = sum;
    return sum;
}

} // namespace MapEngine
