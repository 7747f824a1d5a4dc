/*
 * Pins the numbers behind the map projection: degrees to projected metres and back, tile corners
 * and bounds, and zoom to metres per pixel. Inverse functions are checked as round trips, while
 * fixed points of the world square are compared with exact constants. The last test covers how
 * tiles compare, because a std::set of tiles depends on that order for both uniqueness and
 * iteration.
 */
#include "map/engine/map_projection.h"
#include "map/engine/tile_id.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace MapEngine;

namespace
{
// H is half of C, so projected x runs from -H to H across a world C metres wide.
constexpr double H = 20037508.342789244;
constexpr double C = 40075016.68557849;
} // namespace

TEST(MapProjection, LngLatAndMeters)
{
    glm::dvec2 east = MapProjection::lngLatToMeters(180.0, 0.0);
    EXPECT_DOUBLE_EQ(east.x, H);
    EXPECT_NEAR(east.y, 0.0, 1e-6);
    EXPECT_DOUBLE_EQ(MapProjection::metersToLngLat(east.x, east.y).x, 180.0);

    glm::dvec2 top = MapProjection::lngLatToMeters(0.0, 85.05112878);
    // The latitude limit is a rounded decimal, so it lands about 0.00025 m beyond H instead of
    // exactly on it.
    EXPECT_NEAR(top.y, 20037508.343038812, 1e-8);
    EXPECT_NEAR(MapProjection::metersToLngLat(0.0, top.y).y, 85.05112878, 1e-12);

    for (double lat : {-80.0, -33.9, 0.5, 47.37, 84.0})
        for (double lng : {-179.0, -0.1, 8.54, 151.2})
        {
            glm::dvec2 m = MapProjection::lngLatToMeters(lng, lat);
            glm::dvec2 back = MapProjection::metersToLngLat(m.x, m.y);
            EXPECT_NEAR(back.x, lng, 1e-9);
            EXPECT_NEAR(back.y, lat, 1e-9);
        }
}

TEST(MapProjection, TilesAndZoom)
{
    glm::dvec2 sw = MapProjection::tileSouthWestCorner(TileID(0, 0, 0));
    EXPECT_DOUBLE_EQ(sw.x, -H);
    EXPECT_DOUBLE_EQ(sw.y, -H);
    glm::dvec2 centre = MapProjection::tileCenter(TileID(0, 0, 0));
    EXPECT_EQ(centre, glm::dvec2(0.0, 0.0));
    EXPECT_DOUBLE_EQ(MapProjection::metersPerTileAtZoom(0), C);

    // Rows count down from the north: at zoom 1 the tile in column 1, row 0 is the north-eastern
    // quarter, so its south-west corner is the world's centre.
    glm::dvec2 ne = MapProjection::tileSouthWestCorner(TileID(1, 0, 1));
    EXPECT_NEAR(ne.x, 0.0, 1e-6);
    EXPECT_NEAR(ne.y, 0.0, 1e-6);

    MapProjection::BoundingBox bounds = MapProjection::tileBounds(TileID(3, 2, 2));
    // A tile at zoom 2 is C / 4 wide, so column 3 starts at 1.5 H - H = H / 2, and the top of row
    // 2 is H - H = 0.
    EXPECT_DOUBLE_EQ(bounds.min.x, 3 * C / 4 - H);
    EXPECT_DOUBLE_EQ(bounds.max.y, H - 2 * C / 4);
    EXPECT_EQ(MapProjection::tileCoordinatesToMeters(0.5, 0.5, 0), centre);

    // This equals C / 256, one world width spread over 256 pixels.
    EXPECT_DOUBLE_EQ(MapProjection::zoomToMetersPerPixel(0.0), 156543.03392804097);
    for (double z : {0.0, 3.5, 15.0, 20.5})
        EXPECT_NEAR(MapProjection::metersPerPixelToZoom(MapProjection::zoomToMetersPerPixel(z)), z, 1e-12);

    // Integer powers from an unsigned shift: zoom 31 is not an overflow, and 32 wraps to 0.
    EXPECT_EQ(MapProjection::exp2Zoom(31), 2147483648.0);
    EXPECT_EQ(MapProjection::exp2Zoom(32), 1.0);
    // The shift count wraps modulo 32, so -1 acts as 31.
    EXPECT_EQ(MapProjection::exp2Zoom(-1), 2147483648.0);

    MapProjection::BoundingBox world = MapProjection::mapProjectedMetersBounds();
    EXPECT_EQ(world.max.y, 20037508.343038812);
    EXPECT_EQ(world.min.y, -20037508.343038823);
    EXPECT_EQ(MapProjection::mapLngLatBounds().max, glm::dvec2(180.0, 85.05112878));
}

TEST(TileID, EqualityAndOrdering)
{
    // Without a fourth number the third is used for it, yet a differing fourth number makes two
    // tiles unequal.
    EXPECT_EQ(TileID(3, 4, 5), TileID(3, 4, 5, 5));
    EXPECT_NE(TileID(3, 4, 5), TileID(3, 4, 5, 4));
    EXPECT_TRUE(TileID(5, 5, 10, 10) < TileID(0, 0, 9, 9));
    EXPECT_TRUE(TileID(0, 0, 10, 10) < TileID(0, 1, 10, 10));
    // With equal fourth numbers the higher third number sorts first; column and then row decide
    // after that.
    EXPECT_TRUE(TileID(0, 0, 11, 10) < TileID(0, 0, 10, 10));
    EXPECT_TRUE(TileID(1, 9, 10) < TileID(2, 0, 10));

    std::set<TileID> set = {TileID(0, 0, 9), TileID(1, 0, 10), TileID(0, 1, 10), TileID(0, 0, 10), TileID(0, 0, 10)};
    std::vector<TileID> order(set.begin(), set.end());
    EXPECT_EQ(order, (std::vector<TileID>{TileID(0, 0, 10), TileID(0, 1, 10), TileID(1, 0, 10), TileID(0, 0, 9)}));
    EXPECT_EQ(invalidTileID, TileID(-1, -1, -1, -1));
}
