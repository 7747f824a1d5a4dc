#include "tile/mercator.h"

#include "core/numeric.h"

#include <cmath>

namespace
{
// Zoom levels run from 0 to 30; a zoom from a scene file outside that range must not shift past
// the integer's width.
double TilesAcross(int32_t zoom)
{
    int32_t clamped = zoom < 0 ? 0 : (zoom > 30 ? 30 : zoom);
    return static_cast<double>(static_cast<int32_t>(1u << clamped));
}
// Truncates toward zero like the plain conversion, but a coordinate beyond the map stops one step
// outside it (-1 or the column count) and NaN reads as 0: converting those to int is undefined.
int32_t TileIndex(double value, double across)
{
    if (!(value == value))
        return 0;
    if (value <= -1.0)
        return -1;
    if (value >= across)
        return static_cast<int32_t>(across);
    return static_cast<int32_t>(value);
}
} // namespace

std::pair<double, double> MercatorLonLatToMeters(double longitude, double latitude)
{
    double x = longitude * kMercatorHalfCircumference * (1.0 / 180.0);
    double y = std::log(std::tan(latitude * kPi * (1.0 / 360.0) + kPi / 4.0)) * kMercatorEarthRadius;
    return {x, y};
}

std::pair<double, double> MercatorMetersToLonLat(double x, double y)
{
    double longitude = x * 180.0 / kMercatorHalfCircumference;
    double a = std::atan(std::exp(y / kMercatorEarthRadius));
    double latitude = (2.0 * a - kPi / 2.0) * -180.0 / kPi;
    return {longitude, latitude};
}

void MercatorTileBounds(int32_t x, int32_t y, int32_t zoom, double tileSize, MercatorBounds& bounds)
{
    double resolution = (1.0 / tileSize) * kMercatorCircumference / TilesAcross(zoom);
    bounds.minX = x * tileSize * resolution - kMercatorHalfCircumference;
    bounds.minY = y * tileSize * resolution - kMercatorHalfCircumference;
    bounds.maxX = (x + 1.0) * tileSize * resolution - kMercatorHalfCircumference;
    bounds.maxY = (y + 1.0) * tileSize * resolution - kMercatorHalfCircumference;
}

std::pair<double, double> MercatorTileToMeters(int32_t zoom, double column, double row, double factor)
{
    double s = factor * kMercatorCircumference / TilesAcross(zoom);
    return {s * column - kMercatorHalfCircumference, s * row - kMercatorHalfCircumference};
}

MercatorTile MercatorLonLatToTile(int32_t zoom, double longitude, double latitude)
{
    auto [mx, my] = MercatorLonLatToMeters(longitude, latitude);
    double x = (mx + kMercatorHalfCircumference) / kMercatorCircumference * TilesAcross(zoom);
    double y = (kMercatorHalfCircumference - my) / kMercatorCircumference * TilesAcross(zoom);
    return {TileIndex(x, TilesAcross(zoom)), TileIndex(y, TilesAcross(zoom)), zoom};
}
