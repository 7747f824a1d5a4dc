/*
 * Longitude and latitude, Mercator metres, tile numbers and zoom levels are converted into one
 * another by closed formulas without shared state. Tile functions take the tile's edge length from
 * metersPerTileAtZoom and offset it from the north-west corner of the world, because rows count
 * southwards while y grows northwards.
 */
#include "map/engine/map_projection.h"

#include "core/numeric.h"

#include <cmath>

namespace MapEngine
{
namespace MapProjection
{

// Zoom 3 gives 8. The mask keeps the shift below 32, so zoom 32 gives 1 again.
double exp2Zoom(int zoom) { return static_cast<double>(uint64_t(1) << (static_cast<unsigned>(zoom) & 31u)); }

glm::dvec2 lngLatToMeters(double longitude, double latitude)
{
    // Latitude 0 gives tan(pi/4) = 1, whose logarithm puts the equator at y = 0.
    return {longitude * kHalfCircumference / 180.0,
            std::log(std::tan(latitude * kPi / 360.0 + kPi / 4.0)) * kEarthRadius};
}

glm::dvec2 metersToLngLat(double x, double y)
{
    return {x * 180.0 / kHalfCircumference, (2.0 * std::atan(std::exp(y / kEarthRadius)) - kPi / 2.0) * 180.0 / kPi};
}

glm::dvec2 tileSouthWestCorner(TileID tile)
{
    double size = metersPerTileAtZoom(tile.z);
    // The southern edge is that of the next row, hence y + 1: tile (0, 0) at zoom 1 gives (-H, 0).
    return {tile.x * size - kHalfCircumference, kHalfCircumference - (tile.y + 1.0) * size};
}

glm::dvec2 tileCenter(TileID tile)
{
    double size = metersPerTileAtZoom(tile.z);
    return {(tile.x + 0.5) * size - kHalfCircumference, kHalfCircumference - (tile.y + 0.5) * size};
}

BoundingBox tileBounds(TileID tile)
{
    double size = metersPerTileAtZoom(tile.z);
    return {{tile.x * size - kHalfCircumference, kHalfCircumference - (tile.y + 1.0) * size},
            {(tile.x + 1.0) * size - kHalfCircumference, kHalfCircumference - tile.y * size}};
}

glm::dvec2 tileCoordinatesToMeters(double column, double row, int zoom)
{
    double size = metersPerTileAtZoom(zoom);
    return {column * size - kHalfCircumference, kHalfCircumference - row * size};
}

double metersPerTileAtZoom(int zoom) { return kCircumference / exp2Zoom(zoom); }

// Accepts fractional zooms, unlike exp2Zoom; zoom 0 gives about 156543 metres.
double zoomToMetersPerPixel(double zoom) { return kCircumference / (kTileSize * std::exp2(zoom)); }

double metersPerPixelToZoom(double metersPerPixel) { return std::log2(kCircumference / (kTileSize * metersPerPixel)); }

BoundingBox mapLngLatBounds() { return {{-180.0, -kLatitudeLimit}, {180.0, kLatitudeLimit}}; }

BoundingBox mapProjectedMetersBounds()
{
    return {{-kHalfCircumference, kMinProjectedY}, {kHalfCircumference, kMaxProjectedY}};
}

} // namespace MapProjection
} // namespace MapEngine
