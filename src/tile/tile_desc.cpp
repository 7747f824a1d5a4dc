/*
 * Derives a tile's bounds, centre and scale from its column, row and zoom.
 */
#include "tile/tile_desc.h"

#include <algorithm>
#include <cmath>

void TileDesc::Init(uint32_t tileX, uint32_t tileY, uint32_t tileZoom)
{
    // Clears the edges, so a caller must mark outline sides after Init.
    edges = 0;
    x = tileX;
    y = tileY;
    zoom = tileZoom;
    MercatorTileBounds(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(zoom), 256.0, bounds);

    auto [lon0, lat0] = MercatorMetersToLonLat(bounds.minX, bounds.minY);
    auto [lon1, lat1] = MercatorMetersToLonLat(bounds.maxX, bounds.maxY);
    // Y-down bounds make minY the northern side and so the larger latitude; min and max restore
    // the order.
    lonLatBounds[0] = std::min(lon0, lon1);
    lonLatBounds[1] = std::min(lat0, lat1);
    lonLatBounds[2] = std::max(lon0, lon1);
    lonLatBounds[3] = std::max(lat0, lat1);

    center[0] = (bounds.minX + bounds.maxX) * 0.5;
    // The negative factor turns the y-down middle into a northing.
    center[1] = (bounds.minY + bounds.maxY) * -0.5;
    scale = 1.0 / (std::abs(bounds.minX - bounds.maxX) * 0.5);
}
