#pragma once

#include "map/engine/tile_id.h"

#include <glm/vec2.hpp>

#include <cstdint>

namespace MapEngine
{

// Spherical Web Mercator: x grows east, y grows north, both in [-H, H] metres. Pure and
// thread-safe.
namespace MapProjection
{

constexpr double kEarthRadius = 6378137.0;
constexpr double kHalfCircumference = 20037508.342789244;
constexpr double kCircumference = 40075016.68557849;
constexpr int kTileSize = 256;
constexpr double kLatitudeLimit = 85.05112878;
// Projections of the latitude limits, kept as exact constants.
constexpr double kMaxProjectedY = 20037508.343038812;
constexpr double kMinProjectedY = -20037508.343038823;

struct BoundingBox
{
    glm::dvec2 min;
    glm::dvec2 max;
};

// 2^z for an integer zoom, from an unsigned 64-bit 1 shifted by z modulo 32.
double exp2Zoom(int zoom);

glm::dvec2 lngLatToMeters(double longitude, double latitude);
glm::dvec2 metersToLngLat(double x, double y);
glm::dvec2 tileSouthWestCorner(TileID tile);
glm::dvec2 tileCenter(TileID tile);
BoundingBox tileBounds(TileID tile);
glm::dvec2 tileCoordinatesToMeters(double column, double row, int zoom);
double metersPerTileAtZoom(int zoom);
double zoomToMetersPerPixel(double zoom);
double metersPerPixelToZoom(double metersPerPixel);
BoundingBox mapLngLatBounds();
BoundingBox mapProjectedMetersBounds();

} // namespace MapProjection
} // namespace MapEngine
