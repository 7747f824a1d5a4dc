/*
 * Turns two selection corners into a tile grid: each is bounded, mapped to a tile and clamped to
 * the columns and rows of the zoom, then the pair is ordered and counted.
 */
#include "ui/state/tile_range.h"

#include "tile/mercator.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int32_t kMaxTileZoom = 30;
constexpr double kMaxMercatorLatitude = 85.05112877980659;

double Bound(double value, double limit)
{
    // std::clamp would let NaN through, since comparisons with it are false.
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, -limit, limit);
}

MercatorTile TileOf(int32_t zoom, const glm::vec2& lonLat)
{
    MercatorTile tile = MercatorLonLatToTile(zoom, Bound(lonLat.x, 180.0), Bound(lonLat.y, kMaxMercatorLatitude));
    // Zoom 3 has 8 tiles a side, so last is 7; at zoom 30 it still fits int32_t.
    const int32_t last = static_cast<int32_t>((int64_t{1} << zoom) - 1);
    tile.x = std::clamp(tile.x, 0, last);
    tile.y = std::clamp(tile.y, 0, last);
    return tile;
}
} // namespace

bool TileRange::operator==(const TileRange& other) const
{
    return tileX == other.tileX && tileY == other.tileY && zoom == other.zoom && tilesX == other.tilesX &&
           tilesY == other.tilesY;
}

TileRange ComputeTileRange(const SceneDesc::MapSelectionDesc& selection)
{
    const int32_t zoom = std::clamp(selection.zoom, 0, kMaxTileZoom);
    const MercatorTile a = TileOf(zoom, selection.min);
    const MercatorTile b = TileOf(zoom, selection.max);
    TileRange range;
    range.tileX = std::min(a.x, b.x);
    range.tileY = std::min(a.y, b.y);
    range.zoom = zoom;
    // Both corner tiles count: columns 5 and 3 give tileX 3 and tilesX 3.
    range.tilesX = std::abs(a.x - b.x) + 1;
    range.tilesY = std::abs(a.y - b.y) + 1;
    return range;
}
