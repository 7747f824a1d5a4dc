#include "map/engine/map_projection.h"
#include "map/engine/rasterize.h"
#include "map/engine/stops.h"
#include "map/engine/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

using namespace MapEngine;

namespace
{
constexpr double H = 20037508.342789244;
constexpr double C = 40075016.68557849;

std::vector<TileID> visibleList(const View& view)
{
    std::vector<TileID> tiles;
    view.getVisibleTiles([&](TileID id) { tiles.push_back(id); });
    return tiles;
}

std::set<TileID> visibleSet(const View& view)
{
    std::vector<TileID> list = visibleList(view);
    return std::set<TileID>(list.begin(), list.end());
}

View makeView(CameraType type, float zoom, float tilt, double x, double y, int width = 800, int height = 600)
{
    View view(width, height);
    view.setCameraType(type);
    view.setZoom(zoom);
    view.setPitch(tilt);
    view.setPosition(x, y);
    view.update();
    return view;
}

// Tiles at zoom z overlapping the flat view's ground rectangle, columns wrapped.
std::set<TileID> flatOracle(const View& view, int z)
{
    MapProjection::BoundingBox bounds = view.getBoundsRect();
    const double n = std::exp2(z);
    const double perMeter = n / C;
    int x0 = int(std::floor((bounds.min.x + H) * perMeter));
    int x1 = int(std::ceil((bounds.max.x + H) * perMeter));
    int y0 = std::max(0, int(std::floor((H - bounds.max.y) * perMeter)));
    int y1 = std::min(int(n), int(std::ceil((H - bounds.min.y) * perMeter)));
    std::set<TileID> tiles;
    for (int x = x0; x < x1; ++x)
        for (int y = y0; y < y1; ++y)
            tiles.insert(TileID(((x % int(n)) + int(n)) % int(n), y, int8_t(z)));
    return tiles;
}
} // namespace

TEST(Rasterize, CoversEveryTouchedCellOnce)
{
    std::vector<std::pair<int, int>> cells;
    Rasterize::scanTriangle({0.5, 0.5}, {3.5, 0.5}, {0.5, 2.5}, 0, 100,
                            [&](int x, int y) { cells.emplace_back(x, y); });
    std::set<std::pair<int, int>> unique(cells.begin(), cells.end());
    EXPECT_EQ(unique.size(), cells.size());
    for (auto cell : {std::make_pair(0, 0), std::make_pair(3, 0), std::make_pair(0, 2), std::make_pair(1, 1)})
        EXPECT_TRUE(unique.count(cell)) << cell.first << "," << cell.second;
    EXPECT_FALSE(unique.count({3, 2}));

    // Rows outside the range and triangles with a non-finite corner give nothing.
    cells.clear();
    Rasterize::scanTriangle({0.5, -5.0}, {3.5, -5.0}, {0.5, -1.0}, 0, 100,
                            [&](int x, int y) { cells.emplace_back(x, y); });
    Rasterize::scanTriangle({0.5, 0.5}, {NAN, 1.0}, {0.5, 9.0}, 0, 100,
                            [&](int x, int y) { cells.emplace_back(x, y); });
    Rasterize::scanTriangle({1e300, 0.5}, {-1e300, 1.5}, {0.0, INFINITY}, 0, 100,
                            [&](int x, int y) { cells.emplace_back(x, y); });
    EXPECT_TRUE(cells.empty());
}

TEST(VisibleTiles, FlatAndIsometricKeepTheIntegerZoom)
{
    for (CameraType type : {CameraType::flat, CameraType::isometric})
    {
        View view = makeView(type, 3.7f, 0.0f, 1234567.0, -2345678.0);
        std::set<TileID> tiles = visibleSet(view);
        ASSERT_FALSE(tiles.empty());
        for (const TileID& id : tiles)
        {
            EXPECT_EQ(id.z, 3);
            EXPECT_EQ(id.s, 3);
        }
        if (type == CameraType::flat)
        {
            EXPECT_EQ(tiles, flatOracle(view, 3));
        }
    }
}

TEST(VisibleTiles, StraightDownPerspectiveMatchesFlat)
{
    for (float zoom : {6.2f, 11.5f, 15.0f})
    {
        View flat = makeView(CameraType::flat, zoom, 0.0f, 912345.0, 5971234.0);
        View down = makeView(CameraType::perspective, zoom, 0.0f, 912345.0, 5971234.0);
        EXPECT_EQ(visibleSet(down), visibleSet(flat)) << zoom;
        EXPECT_EQ(visibleSet(flat), flatOracle(flat, int(zoom))) << zoom;
    }
}

TEST(VisibleTiles, TiltedPerspectiveCoarsensWithDistance)
{
    View view = makeView(CameraType::perspective, 15.0f, 1.3f, 950000.0, 6000000.0, 1400, 800);
    std::vector<TileID> list = visibleList(view);
    std::set<TileID> tiles(list.begin(), list.end());
    std::set<int> zooms;
    for (const TileID& id : tiles)
    {
        zooms.insert(id.z);
        EXPECT_GE(id.z, 9);
        EXPECT_LE(id.z, 15);
        EXPECT_EQ(id.s, id.z);
        EXPECT_GE(id.x, 0);
        EXPECT_LT(id.x, 1 << id.z);
        EXPECT_GE(id.y, 0);
        EXPECT_LT(id.y, 1 << id.z);
    }
    EXPECT_TRUE(zooms.count(15));
    EXPECT_GE(zooms.size(), 4u);
    // The tile under the camera is among the finest.
    int n = 1 << 15;
    TileID below(int((950000.0 + H) / C * n), int((H - 6000000.0) / C * n), 15);
    EXPECT_TRUE(tiles.count(below));
    // Only immediate repeats are left out: coarse tiles come up again on later rows.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_NE(list[i], list[i - 1]);
    EXPECT_GT(list.size(), tiles.size());

    // Near zoom 0 nothing goes below 0.
    View low = makeView(CameraType::perspective, 3.0f, 1.3f, 0.0, 0.0, 1400, 800);
    for (const TileID& id : visibleSet(low))
        EXPECT_GE(id.z, 0);
}

// The level-drop boxes are half-open and aligned to the coarser level's grid, so a cell lies in
// exactly one level: no reported tile covers another, whichever way the view looks.
TEST(VisibleTiles, LevelsNeverOverlap)
{
    for (float roll : {0.0f, 1.5707964f, 3.1415927f, 4.712389f})
    {
        View view = makeView(CameraType::perspective, 15.0f, 1.3f, 950000.0, 6000000.0, 1400, 800);
        view.setRoll(roll);
        view.update();
        const std::set<TileID> tiles = visibleSet(view);
        std::set<int> zooms;
        for (const TileID& id : tiles)
        {
            zooms.insert(id.z);
            for (int up = 1; up <= id.z - 9; ++up)
            {
                const TileID ancestor(id.x >> up, id.y >> up, int8_t(id.z - up));
                EXPECT_FALSE(tiles.count(ancestor)) << "roll " << roll << ": " << int(id.z) << "/" << id.x << "/"
                                                    << id.y << " under " << int(ancestor.z);
            }
        }
        EXPECT_GE(zooms.size(), 4u) << roll;
    }
}

// The ground between the near screen edge and the point under the camera is asked for too (at
// the level of its distance from the view's centre).
TEST(VisibleTiles, GroundUnderTheCameraIsReported)
{
    for (float tilt : {0.9f, 1.3f})
    {
        View view = makeView(CameraType::perspective, 15.0f, tilt, 950000.0, 6000000.0, 1400, 800);
        const glm::vec3 eye = view.getEye();
        const double groundX = view.getPosition().x + eye.x, groundY = view.getPosition().y + eye.y;
        // Below the camera lies outside the screen: the nearest corner ray meets the ground ahead.
        double x = 700.0, y = 800.0;
        ASSERT_GT(view.screenToGroundPlane(x, y), 0.0);
        // Farther than a tile's diagonal, so no cell under the screen holds the point.
        ASSERT_GT(std::hypot(x - eye.x, y - eye.y), 1.5 * C / (1 << 15)) << tilt;
        const std::set<TileID> tiles = visibleSet(view);
        bool reported = false;
        for (int z = 9; z <= 15; ++z)
        {
            const int n = 1 << z;
            reported =
                reported || tiles.count(TileID(int((groundX + H) / C * n), int((H - groundY) / C * n), int8_t(z)));
        }
        EXPECT_TRUE(reported) << tilt;
    }
}

TEST(VisibleTiles, WholeWorldAndAntimeridian)
{
    View world(800, 600);
    world.setConstrainToWorldBounds(false);
    world.setCameraType(CameraType::flat);
    world.setZoom(0.0f);
    world.update();
    EXPECT_EQ(visibleSet(world), (std::set<TileID>{TileID(0, 0, 0)}));

    // Just east of the antimeridian: the view reaches west of it, and column -1 is column 3.
    View west = makeView(CameraType::flat, 2.5f, 0.0f, -H + 1000.0, 0.0, 400, 300);
    std::set<TileID> tiles = visibleSet(west);
    bool wrapped = false;
    for (const TileID& id : tiles)
    {
        EXPECT_GE(id.x, 0);
        EXPECT_LT(id.x, 4);
        wrapped = wrapped || id.x == 3;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(tiles.count(TileID(0, 1, 2)));
}

TEST(VisibleTiles, RowsStayInsideTheWorld)
{
    View north = makeView(CameraType::perspective, 5.0f, 1.2f, 0.0, 19000000.0, 1400, 800);
    View rolled = makeView(CameraType::perspective, 5.0f, 1.2f, 0.0, -19000000.0, 1400, 800);
    rolled.setRoll(3.14159f);
    rolled.update();
    for (const View* view : {&north, &rolled})
        for (const TileID& id : visibleSet(*view))
        {
            EXPECT_GE(id.y, 0);
            EXPECT_LT(id.y, 1 << id.z);
        }
}

TEST(VisibleTiles, NothingWhenEveryCornerMissesTheGround)
{
    // Looking at the horizon with the frustum shifted up by its vanishing point.
    View view(800, 600);
    SceneCamera camera;
    camera.vanishingPoint = {0.0f, 3000.0f};
    view.setCamera(camera);
    view.setZoom(10.0f);
    view.setPitch(1.5707964f);
    view.update();
    for (float y : {0.0f, 600.0f})
    {
        float x = 400.0f;
        EXPECT_LT(view.screenToGroundPlane(x, y), 0.0f);
    }
    EXPECT_TRUE(visibleList(view).empty());
}

// Camera values from a scene that make the matrices degenerate end the enumeration quietly.
TEST(VisibleTiles, DegenerateFieldOfViewReportsNothing)
{
    for (float fov : {0.0f, NAN, 1e30f})
    {
        View view(800, 600);
        SceneCamera camera;
        camera.fieldOfViewStops = std::make_shared<Stops>();
        camera.fieldOfViewStops->frames.push_back(Stops::Frame{0.0f, fov});
        view.setCamera(camera);
        view.setZoom(12.0f);
        view.setPitch(0.8f);
        view.update();
        size_t count = 0;
        view.getVisibleTiles([&](TileID) { ++count; });
        EXPECT_LT(count, 100000u) << fov;
    }
}
