/*
 * Works out tile ids and zoom rules by plain arithmetic, with no state. In an id, x, y and z name
 * the data tile, while s is a zoom carried beside it that may be larger than z. Going k zooms
 * coarser shifts x and y right by k, so the functions that cut z to a maximum shift the
 * coordinates by the same amount.
 */
#include "map/scene/tile_zoom.h"

#include "map/engine/map_projection.h"

#include <algorithm>
#include <cmath>

namespace MapEngine
{
namespace TileZoom
{

namespace
{
// Arithmetic shift of a coordinate; counts outside 0..31 are brought inside.
int32_t shiftDown(int32_t value, int count) { return value >> std::clamp(count, 0, 31); }

// Clamped before the cast, so 130 becomes 127 and does not wrap to a negative zoom.
int8_t toZoom(int value) { return static_cast<int8_t>(std::clamp(value, -128, 127)); }
} // namespace

// With bias 1 and maximum 3, x 13, y 6, z 5 becomes 6, 3, 4 and is then cut to 3, 1, 3.
TileID adjustToSource(TileID tile, int32_t zoomBias, int32_t maxZoom)
{
    int x = tile.x;
    int y = tile.y;
    int z = tile.z;
    if (zoomBias > 0)
    {
        x = shiftDown(x, zoomBias);
        y = shiftDown(y, zoomBias);
        z = std::max(z - zoomBias, 0);
    }
    const int m = std::max(maxZoom, 0);
    if (z > m)
    {
        x = shiftDown(x, z - m);
        y = shiftDown(y, z - m);
        z = m;
    }
    return TileID(x, y, toZoom(z), tile.s);
}

TileID parent(TileID tile, int32_t zoomBias)
{
    // With bias 0, z 14 and s 16 first gives s 15 on the same data, then s 14; the next parent
    // halves x and y and has z 13, s 13.
    if (int(tile.s) > int(tile.z) + std::max(zoomBias, 0))
        return TileID(tile.x, tile.y, tile.z, toZoom(tile.s - 1));
    return TileID(tile.x >> 1, tile.y >> 1, toZoom(tile.z - 1), toZoom(tile.s - 1));
}

TileID child(TileID tile, int index, int32_t maxZoom)
{
    // In 64 bits: a tile past zoom 30 has no children inside 32-bit coordinates.
    int64_t x = 2 * int64_t(tile.x) + index / 2;
    int64_t y = 2 * int64_t(tile.y) + index % 2;
    int z = tile.z + 1;
    const int m = std::max(maxZoom, 0);
    // At the maximum zoom the doubling is undone: x 5 at z 14 gives 10 or 11 at z 15, then 5
    // again, so all four children share the parent's data tile and differ from it in s.
    if (z > m)
    {
        x >>= std::clamp(z - m, 0, 62);
        y >>= std::clamp(z - m, 0, 62);
        z = m;
    }
    return TileID(static_cast<int32_t>(x), static_cast<int32_t>(y), toZoom(z), toZoom(tile.s + 1));
}

bool isValid(TileID tile)
{
    if (tile.z < 0)
        return false;
    const int64_t n = int64_t(1) << std::min<int>(tile.z, 62);
    return tile.x >= 0 && tile.y >= 0 && tile.x < n && tile.y < n;
}

LoadWindow loadWindow(float viewZoom)
{
    // A view zoom of 14.4 gives 12 to 15.
    return LoadWindow{static_cast<int32_t>(std::round(viewZoom - 2.0f)),
                      static_cast<int32_t>(std::round(viewZoom + 1.0f))};
}

float priority(TileID tile, glm::dvec2 viewPosition, float viewZoom)
{
    const glm::dvec2 center = MapProjection::tileCenter(tile);
    const double dx = center.x - viewPosition.x;
    const double dy = center.y - viewPosition.y;
    const double scale = std::pow(2.0, double(float(tile.z) - viewZoom));
    // At equal distance and view zoom 14, a tile of z 12 weighs 0.4, z 14 weighs 1 and z 15 weighs
    // 2.
    const double weight = scale < 1.0 ? 0.1 / scale : scale;
    return static_cast<float>((dx * dx + dy * dy) * weight);
}

bool showsAtZoom(float viewZoom, int32_t minDisplayZoom, int32_t maxDisplayZoom)
{
    return viewZoom >= float(minDisplayZoom) && (maxDisplayZoom == -1 || viewZoom <= float(maxDisplayZoom));
}

int32_t combineMinDisplayZoom(int32_t a, int32_t b) { return std::max(a, b); }

int32_t combineMaxDisplayZoom(int32_t a, int32_t b)
{
    // Handled before the minimum, which would otherwise pick -1 over a real limit such as 16.
    if (a == -1)
        return b;
    if (b == -1)
        return a;
    return std::min(a, b);
}

TileID rasterTileFor(TileID mainTile, int32_t d, int32_t maxZoom)
{
    TileID tile = adjustToSource(mainTile, d, maxZoom);
    // A coarser raster tile is drawn at the main tile's zoom.
    if (d > 0)
        tile.s = mainTile.z;
    return tile;
}

} // namespace TileZoom
} // namespace MapEngine
