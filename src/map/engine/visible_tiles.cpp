#include "map/engine/rasterize.h"
#include "map/engine/view.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace MapEngine
{

namespace
{
using MapProjection::kCircumference;
using MapProjection::kHalfCircumference;

constexpr int kMaxLevelDrop = 6;
// Ground points never lie farther than 127 tile widths (at most 254 cells) from the camera;
// this bound only keeps degenerate matrices from scanning without end.
constexpr double kMaxCellDistance = 1024.0;

struct Box
{
    int64_t maxX, minX, maxY, minY;

    bool contains(int64_t x, int64_t y) const { return minX <= x && x < maxX && minY <= y && y < maxY; }
};

// Widened outward to whole blocks of 2^k cells; multiplication, so negative values shift safely.
int64_t blockFloor(double value, int k) { return ((static_cast<int64_t>(value) >> k) - 1) * (int64_t(1) << k); }
int64_t blockCeil(double value, int k) { return ((static_cast<int64_t>(value) >> k) + 1) * (int64_t(1) << k); }

// The boxes of cells around the camera's cell (cx, cy) by level of detail: a cell's tile drops as
// many zoom levels as the index of the first box that holds it. A perspective view's boxes grow
// from half its size (half, in cells); any other view keeps the full zoom everywhere.
void levelBoxes(bool perspective, double half, double cx, double cy, Box (&boxes)[kMaxLevelDrop])
{
    if (!perspective)
    {
        boxes[0] = Box{INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN};
        for (int i = 1; i < kMaxLevelDrop; ++i)
            boxes[i] = Box{0, 0, 0, 0};
        return;
    }
    for (int i = 0; i < kMaxLevelDrop; ++i)
    {
        const int k = i + 1;
        const double g = std::exp2(i) - 1.0 + std::min(half, kMaxCellDistance);
        boxes[i] = Box{blockCeil(cx + g, k), blockFloor(cx - g, k), blockCeil(cy + g, k), blockFloor(cy - g, k)};
    }
}
} // namespace

void View::getVisibleTiles(const std::function<void(TileID)>& visit) const
{
    const int z = std::clamp(static_cast<int>(zoomLevel), 0, 30);
    const int64_t n = int64_t(1) << z;
    const double tilesPerMeter = static_cast<double>(n) / kCircumference;
    const int maxZoomInt = static_cast<int>(maxZoom);

    const glm::dvec2 screen[4] = {{0.0, double(viewportHeight)},
                                  {double(viewportWidth), double(viewportHeight)},
                                  {double(viewportWidth), 0.0},
                                  {0.0, 0.0}};
    glm::dvec2 ground[4];
    bool anyHit = false;
    for (int i = 0; i < 4; ++i)
    {
        ground[i] = screen[i];
        double t = screenToGroundPlane(ground[i].x, ground[i].y);
        anyHit = anyHit || !(t < 0.0);
    }
    if (!anyHit)
        return;

    const double cx = (position.x + kHalfCircumference) * tilesPerMeter;
    const double cy = (kHalfCircumference - position.y) * tilesPerMeter;
    auto toCells = [&](const glm::dvec2& offset) {
        glm::dvec2 cell((offset.x + position.x + kHalfCircumference) * tilesPerMeter,
                        (kHalfCircumference - (offset.y + position.y)) * tilesPerMeter);
        cell.x = std::clamp(cell.x, cx - kMaxCellDistance, cx + kMaxCellDistance);
        cell.y = std::clamp(cell.y, cy - kMaxCellDistance, cy + kMaxCellDistance);
        return cell;
    };
    glm::dvec2 cells[5];
    for (int i = 0; i < 4; ++i)
        cells[i] = toCells(ground[i]);
    cells[4] = toCells(glm::dvec2(eye.x, eye.y));
    for (const glm::dvec2& cell : cells)
        if (!std::isfinite(cell.x) || !std::isfinite(cell.y))
            return;

    Box boxes[kMaxLevelDrop];
    levelBoxes(cameraType == CameraType::perspective, std::max(widthMeters, heightMeters) * tilesPerMeter * 0.5, cx, cy,
               boxes);

    int64_t lastX = -1, lastY = -1, lastZ = -1;
    bool first = true;
    auto onCell = [&](int x, int y) {
        int d = 0;
        while (d < kMaxLevelDrop && !boxes[d].contains(x, y))
            ++d;
        int tileZoom = std::max(z - d, 0);
        tileZoom = std::min(tileZoom, maxZoomInt);
        const int64_t mask = (int64_t(1) << std::max(tileZoom, 0)) - 1;
        const int64_t tileX = (static_cast<int64_t>(x) >> d) & mask;
        const int64_t tileY = static_cast<int64_t>(y) >> d;
        if (!first && tileX == lastX && tileY == lastY && tileZoom == lastZ)
            return;
        first = false;
        lastX = tileX;
        lastY = tileY;
        lastZ = tileZoom;
        visit(TileID(static_cast<int32_t>(tileX), static_cast<int32_t>(tileY), static_cast<int8_t>(tileZoom)));
    };

    const int rows = static_cast<int>(std::min<int64_t>(n, INT_MAX));
    // A reference wrapper fits the function object's inline room: no allocation.
    const std::function<void(int, int)> callback = std::ref(onCell);
    Rasterize::scanTriangle(cells[0], cells[1], cells[2], 0, rows, callback);
    Rasterize::scanTriangle(cells[2], cells[3], cells[0], 0, rows, callback);
    Rasterize::scanTriangle(cells[0], cells[1], cells[4], 0, rows, callback);
}

} // namespace MapEngine
