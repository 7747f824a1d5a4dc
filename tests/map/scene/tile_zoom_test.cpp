#include "map/engine/map_projection.h"
#include "map/scene/tile_zoom.h"

#include <gtest/gtest.h>

#include <climits>

using namespace MapEngine;

namespace
{
void ExpectTile(const TileID& actual, const TileID& expected)
{
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(int(actual.z), int(expected.z));
    EXPECT_EQ(int(actual.s), int(expected.s));
}
} // namespace

TEST(TileZoomTest, AdjustToSource)
{
    struct Case
    {
        TileID view;
        int32_t bias;
        int32_t maxZoom;
        TileID expected;
    };
    const Case cases[] = {
        {TileID(10, 12, 5), 0, 18, TileID(10, 12, 5, 5)},
        {TileID(10, 12, 5), 1, 18, TileID(5, 6, 4, 5)},
        // The bias takes z to 0 but not below it.
        {TileID(17, 9, 5), 6, 18, TileID(0, 0, 0, 5)},
        // Cut to the maximum zoom: the data tile of zoom 14 under a zoom-16 view tile.
        {TileID(40000, 24000, 16), 0, 14, TileID(10000, 6000, 14, 16)},
        {TileID(40003, 24002, 16), 0, 14, TileID(10000, 6000, 14, 16)},
        // Bias first, then the maximum.
        {TileID(40000, 24000, 16), 1, 14, TileID(10000, 6000, 14, 16)},
        // A negative bias (tiles smaller than 256 px) shifts by nothing.
        {TileID(10, 12, 5), -1, 18, TileID(10, 12, 5, 5)},
        {TileID(10, 12, 5), INT_MIN, 18, TileID(10, 12, 5, 5)},
        // Huge counts from a scene file stay defined.
        {TileID(10, 12, 5), INT_MAX, 18, TileID(0, 0, 0, 5)},
        {TileID(1000, 1000, 20), 0, -5, TileID(0, 0, 0, 20)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.view.x << " " << c.view.y << " " << int(c.view.z) << " bias " << c.bias
                                        << " max " << c.maxZoom);
        ExpectTile(TileZoom::adjustToSource(c.view, c.bias, c.maxZoom), c.expected);
    }
}

TEST(TileZoomTest, Relatives)
{
    // The parent of a tile whose data is already coarser than s is the same data tile.
    ExpectTile(TileZoom::parent(TileID(10000, 6000, 14, 16), 0), TileID(10000, 6000, 14, 15));
    ExpectTile(TileZoom::parent(TileID(10000, 6000, 14, 14), 0), TileID(5000, 3000, 13, 13));
    // With bias 1 the data tile of s = z + 1 is the tile itself; one more is coarser.
    ExpectTile(TileZoom::parent(TileID(5, 6, 4, 5), 1), TileID(2, 3, 3, 4));
    ExpectTile(TileZoom::parent(TileID(5, 6, 4, 6), 1), TileID(5, 6, 4, 5));
    ExpectTile(TileZoom::parent(TileID(5, 6, 4, 6), -3), TileID(5, 6, 4, 5));
    ExpectTile(TileZoom::parent(TileID(5, 6, 4, 4), -3), TileID(2, 3, 3, 3));

    const TileID expectedChildren[] = {TileID(10, 12, 6, 6), TileID(10, 13, 6, 6), TileID(11, 12, 6, 6),
                                       TileID(11, 13, 6, 6)};
    for (int i = 0; i < 4; ++i)
        ExpectTile(TileZoom::child(TileID(5, 6, 5), i, 18), expectedChildren[i]);
    // Past the maximum zoom a child is the same data tile at a finer s.
    ExpectTile(TileZoom::child(TileID(5, 6, 14, 14), 3, 14), TileID(5, 6, 14, 15));

    EXPECT_TRUE(TileZoom::isValid(TileID(0, 0, 0)));
    EXPECT_TRUE(TileZoom::isValid(TileID(3, 3, 2)));
    EXPECT_FALSE(TileZoom::isValid(TileID(4, 0, 2)));
    EXPECT_FALSE(TileZoom::isValid(TileID(0, -1, 2)));
    EXPECT_FALSE(TileZoom::isValid(TileZoom::parent(TileID(0, 0, 0), 0)));
    EXPECT_TRUE(TileZoom::isValid(TileID(INT_MAX, 0, 40)));
}

TEST(TileZoomTest, LoadWindow)
{
    struct Case
    {
        float zoom;
        int32_t minLoad;
        int32_t maxLoad;
    };
    // Rounded to the nearest integer, halves away from zero.
    const Case cases[] = {{15.4f, 13, 16}, {14.5f, 13, 16}, {15.0f, 13, 16}, {0.0f, -2, 1}, {1.5f, -1, 3}};
    for (const Case& c : cases)
    {
        const TileZoom::LoadWindow window = TileZoom::loadWindow(c.zoom);
        EXPECT_EQ(window.minLoadZoom, c.minLoad) << c.zoom;
        EXPECT_EQ(window.maxLoadZoom, c.maxLoad) << c.zoom;
    }
}

TEST(TileZoomTest, PriorityWeighsDistanceByZoom)
{
    // Tiles whose centres lie 1000 m east of the view position, at view zoom 15.
    struct Case
    {
        TileID tile;
        float expected;
    };
    const Case cases[] = {
        {TileID(100, 200, 15), 1000000.0f}, {TileID(100, 200, 14), 200000.0f}, {TileID(100, 200, 16), 2000000.0f}};
    for (const Case& c : cases)
    {
        const glm::dvec2 center = MapProjection::tileCenter(c.tile);
        const float priority = TileZoom::priority(c.tile, center - glm::dvec2(1000.0, 0.0), 15.0f);
        EXPECT_NEAR(priority, c.expected, c.expected * 1e-6) << int(c.tile.z);
    }
}

TEST(TileZoomTest, DisplayZoomRanges)
{
    EXPECT_FALSE(TileZoom::showsAtZoom(2.9f, 3, -1));
    EXPECT_TRUE(TileZoom::showsAtZoom(3.0f, 3, -1));
    EXPECT_TRUE(TileZoom::showsAtZoom(25.0f, -1, -1));
    EXPECT_TRUE(TileZoom::showsAtZoom(12.0f, -1, 12));
    EXPECT_FALSE(TileZoom::showsAtZoom(12.1f, -1, 12));

    struct Case
    {
        int32_t a, b, min, max;
    };
    // -1 is no limit on either side: it never wins over a real limit.
    const Case cases[] = {{-1, 3, 3, 3}, {3, -1, 3, 3}, {-1, -1, -1, -1}, {5, 12, 12, 5}, {12, 5, 12, 5}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(TileZoom::combineMinDisplayZoom(c.a, c.b), c.min) << c.a << " " << c.b;
        EXPECT_EQ(TileZoom::combineMaxDisplayZoom(c.a, c.b), c.max) << c.a << " " << c.b;
    }
}

TEST(TileZoomTest, RasterTileForAnotherSource)
{
    // Same bias, the raster source stops at 14.
    ExpectTile(TileZoom::rasterTileFor(TileID(100, 200, 16), 0, 14), TileID(25, 50, 14, 16));
    ExpectTile(TileZoom::rasterTileFor(TileID(100, 200, 12), 0, 14), TileID(100, 200, 12, 12));
    // The raster source's bias is larger by 2: coarser data, s is the main tile's z.
    ExpectTile(TileZoom::rasterTileFor(TileID(100, 200, 12, 13), 2, 18), TileID(25, 50, 10, 12));
    ExpectTile(TileZoom::rasterTileFor(TileID(100, 200, 16), 1, 14), TileID(25, 50, 14, 16));
    ExpectTile(TileZoom::rasterTileFor(TileID(3, 1, 2), 5, 18), TileID(0, 0, 0, 2));
    // A smaller bias changes nothing.
    ExpectTile(TileZoom::rasterTileFor(TileID(100, 200, 12), -2, 18), TileID(100, 200, 12, 12));
}
