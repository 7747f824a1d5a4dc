#pragma once

#include <cstdint>
#include <utility>

constexpr double kMercatorHalfCircumference = 20037508.342789244;
constexpr double kMercatorCircumference = 40075016.68557849;
constexpr double kMercatorEarthRadius = 6378137.0;

// Minimum x, minimum y, maximum x, maximum y in y-down metres.
struct MercatorBounds
{
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
};

struct MercatorTile
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t zoom = 0;
};

// North-up metres: y grows to the north.
std::pair<double, double> MercatorLonLatToMeters(double longitude, double latitude);
// Takes y-down metres: positive y is south.
std::pair<double, double> MercatorMetersToLonLat(double x, double y);
void MercatorTileBounds(int32_t x, int32_t y, int32_t zoom, double tileSize, MercatorBounds& bounds);
std::pair<double, double> MercatorTileToMeters(int32_t zoom, double column, double row, double factor);
// Truncates toward zero: longitude 180 lands one past the last column. Points beyond the map stop
// one step outside it (column or row -1, or 2^zoom), and NaN gives 0, so any double is safe.
MercatorTile MercatorLonLatToTile(int32_t zoom, double longitude, double latitude);
