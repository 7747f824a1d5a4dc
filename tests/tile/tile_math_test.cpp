/*
 * Checks the path from longitude and latitude through Mercator metres to tile addresses, and the
 * tile description and grid points built on it. Expected values are mostly edges of the map, where
 * the result is known exactly. The grid test takes the one-point conversion as its reference and
 * holds the bulk converters to it without tolerance.
 */
#include "tile/mercator.h"
#include "tile/tile_desc.h"
#include "tile/tile_feature.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// The map runs from -H to H on both axes, so a zoom 1 tile is H wide.
constexpr double H = kMercatorHalfCircumference;
}

TEST(Mercator, Projections)
{
    auto origin = MercatorLonLatToMeters(0, 0);
    EXPECT_EQ(origin.first, 0.0);
    EXPECT_LT(std::abs(origin.second), 1e-9);
    EXPECT_EQ(MercatorLonLatToMeters(180, 0).first, H);
    // This is the latitude at which the map is as high as it is wide. It is rounded to ten
    // decimals, hence the tolerance of a centimetre.
    EXPECT_NEAR(MercatorLonLatToMeters(0, 85.0511287798).second, H, 0.01);

    auto east = MercatorMetersToLonLat(H, 0);
    EXPECT_DOUBLE_EQ(east.first, 180.0);
    EXPECT_DOUBLE_EQ(east.second, 0.0);
    // The two directions differ in the sign of y: metres from a latitude grow northwards, but this
    // function reads y as growing southwards, so H gives the southern limit. That is why the round
    // trip below passes -y.
    EXPECT_NEAR(MercatorMetersToLonLat(0, H).second, -85.0511287798, 1e-9);

    auto [x, y] = MercatorLonLatToMeters(13.4, 52.5);
    auto back = MercatorMetersToLonLat(x, -y);
    EXPECT_NEAR(back.first, 13.4, 1e-9);
    EXPECT_NEAR(back.second, 52.5, 1e-9);

    // In units of one tile, zoom 1 is two tiles across: x = 1 is the middle, -H + 1 * H = 0, and y
    // = 2 the lower edge, -H + 2 * H = H.
    auto meters = MercatorTileToMeters(1, 1.0, 2.0, 256.0 / 256.0);
    EXPECT_DOUBLE_EQ(meters.first, 0.0);
    EXPECT_DOUBLE_EQ(meters.second, H);
}

TEST(Mercator, TileBoundsAndTileOfPoint)
{
    MercatorBounds world;
    MercatorTileBounds(0, 0, 0, 256, world);
    EXPECT_EQ(world.minX, -H);
    EXPECT_EQ(world.minY, -H);
    EXPECT_EQ(world.maxX, H);
    EXPECT_EQ(world.maxY, H);

    MercatorBounds quarter;
    // Rows count from the north and these bounds grow southwards, so row 1 covers y from 0 to H,
    // the southern half.
    MercatorTileBounds(1, 1, 1, 256, quarter);
    EXPECT_EQ(quarter.minX, 0.0);
    EXPECT_EQ(quarter.minY, 0.0);
    EXPECT_EQ(quarter.maxX, H);
    EXPECT_EQ(quarter.maxY, H);

    struct Case
    {
        int zoom;
        double lon, lat;
        int x, y;
    };
    // For example, longitude 13.4 at zoom 10 gives (13.4 + 180) / 360 * 1024 = 550.1, so column
    // 550. Longitude 180 is the map's far edge and gives column 1 at zoom 0, one past the last.
    const Case cases[] = {
        {1, 0, 0, 1, 1},
        {10, 13.4, 52.5, 550, 335},
        {3, -180, 0, 0, 4},
        {0, 180, 0, 1, 0},
        // Beyond the northern limit the row goes negative; between -1 and 0 truncates to 0.
        {0, 0, 85.06, 0, 0},
    };
    for (const Case& c : cases)
    {
        MercatorTile tile = MercatorLonLatToTile(c.zoom, c.lon, c.lat);
        EXPECT_EQ(tile.x, c.x) << c.zoom << " " << c.lon << " " << c.lat;
        EXPECT_EQ(tile.y, c.y) << c.zoom << " " << c.lon << " " << c.lat;
        EXPECT_EQ(tile.zoom, c.zoom);
    }
    EXPECT_LT(MercatorLonLatToTile(2, 0, 89.9).y, 0);
}

// Any double is safe: beyond the map the address stops one step outside it, NaN reads as 0.
// Under the test build's float-cast-overflow check an unclamped conversion aborts here.
TEST(Mercator, LonLatToTileClampsWhatIntCannotHold)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        int zoom;
        double lon, lat;
        int x, y;
    };
    // At zoom 30 the map has 1 << 30 columns and rows, so the equator is row 1 << 29, and the
    // clamp keeps results from -1 to 1 << 30. At zoom 0, longitude 540 would be column 2 and is
    // held at 1.
    const Case cases[] = {
        {30, 0, 90, 1 << 29, -1},
        {30, 0, -90, 1 << 29, 1 << 30},
        {30, 1e300, 0, 1 << 30, 1 << 29},
        {30, -1e300, 0, -1, 1 << 29},
        // An infinite latitude has no tangent: it reads as NaN, so row 0.
        {14, inf, -inf, 1 << 14, 0},
        {14, -inf, inf, -1, 0},
        {14, nan, nan, 0, 0},
        {0, 540, 0, 1, 0},
        {0, -540, -85.06, -1, 1},
    };
    for (const Case& c : cases)
    {
        MercatorTile tile = MercatorLonLatToTile(c.zoom, c.lon, c.lat);
        EXPECT_EQ(tile.x, c.x) << c.zoom << " " << c.lon << " " << c.lat;
        EXPECT_EQ(tile.y, c.y) << c.zoom << " " << c.lon << " " << c.lat;
    }
}

TEST(TileDesc, InitFillsEveryMember)
{
    TileDesc world;
    // A stale value, to show that Init clears the edge flags too. Callers that want flags set them
    // after Init.
    world.edges = 15;
    world.Init(0, 0, 0);
    EXPECT_EQ(world.edges, 0);
    EXPECT_EQ(world.bounds.minX, -H);
    EXPECT_EQ(world.bounds.maxY, H);
    EXPECT_EQ(world.center[0], 0.0);
    EXPECT_EQ(world.center[1], 0.0);
    EXPECT_DOUBLE_EQ(world.lonLatBounds[0], -180.0);
    EXPECT_DOUBLE_EQ(world.lonLatBounds[2], 180.0);
    EXPECT_DOUBLE_EQ(world.scale, 2.0 / kMercatorCircumference);

    TileDesc northEast;
    // The arguments are column, row, zoom. For this northern tile bounds.maxY is 0 because bounds
    // grow southwards, while the centre's y is +H / 2 because it grows northwards.
    northEast.Init(1, 0, 1);
    EXPECT_EQ(northEast.bounds.minX, 0.0);
    EXPECT_EQ(northEast.bounds.maxX, H);
    EXPECT_EQ(northEast.bounds.minY, -H);
    EXPECT_EQ(northEast.bounds.maxY, 0.0);
    EXPECT_DOUBLE_EQ(northEast.center[0], H / 2);
    EXPECT_DOUBLE_EQ(northEast.center[1], H / 2);
    EXPECT_NEAR(northEast.lonLatBounds[3], 85.0511287798, 1e-6);
    EXPECT_NEAR(northEast.lonLatBounds[1], 0.0, 1e-9);

    for (uint32_t zoom : {0u, 5u, 14u, 20u})
    {
        TileDesc tile;
        tile.Init(3, 2, zoom);
        // The scale maps a tile's width to 2 units at every zoom tried, a span of -1 to 1 about
        // the centre. At zoom 0 the address (3, 2) lies off the map and the width still holds.
        EXPECT_NEAR(tile.scale * (tile.bounds.maxX - tile.bounds.minX), 2.0, 1e-12) << zoom;
    }
}

TEST(TileFeature, NewFeatureIsEmpty)
{
    TileFeature feature;
    EXPECT_EQ(feature.type, EGeometryType::None);
    EXPECT_TRUE(feature.points.empty() && feature.lines.empty() && feature.polygons.empty());
    EXPECT_EQ(feature.stringProperties.count(""), 0u);
    feature.stringProperties[""] = "empty name";
    EXPECT_EQ(feature.stringProperties.at(""), "empty name");
}

// Points read a run at a time come out as each read alone does, for every grid coordinate, on
// grids fine and coarse, and for runs of every length around the four a step converts; by the
// converter chosen and by each kind alone.
TEST(TileFeature, GridPointsReadInRunsAsOneAtATime)
{
    std::vector<TileGridPoint> grid;
    // The counter is 32 bits wide so that the loop can pass 32767 and end. The second coordinate
    // is -1 - c because -c would not fit 16 bits at -32768; this way it runs from 32767 down to
    // -32768.
    for (int32_t c = -32768; c <= 32767; ++c)
        grid.push_back({static_cast<int16_t>(c), static_cast<int16_t>(-1 - c)});
    // The first slot is null on purpose and stands for the converter the span picks itself. A null
    // in a later slot means that kind is not to be had here, and the loop skips it.
    const TileGridToFloatsFunction converters[] = {nullptr, TileScalarGridToFloats(), TileVectorGridToFloats()};
    for (const double extent : {2.0, 4096.0, 4097.0, 8191.0, 32768.0, 65535.0})
    {
        const double scale = 1.0 / (extent - 1.0);
        const TilePointSpan span(grid.data(), scale, static_cast<uint32_t>(grid.size()));
        for (size_t kind = 0; kind < std::size(converters); ++kind)
        {
            if (kind > 0 && converters[kind] == nullptr)
                continue;
            // The chosen one through the span, the others called alone.
            auto copy = [&](size_t first, size_t count, glm::vec2* out) {
                if (kind == 0)
                    span.CopyTo(first, count, out);
                else
                    converters[kind](grid.data() + first, count, scale * 2.0, reinterpret_cast<float*>(out));
            };
            std::vector<glm::vec2> read(grid.size());
            copy(0, grid.size(), read.data());
            for (size_t i = 0; i < grid.size(); ++i)
            {
                const TilePoint alone = TilePointSpan::FromGrid(grid[i], scale);
                ASSERT_EQ(read[i].x, alone.x) << kind << " " << extent << " " << grid[i].x;
                ASSERT_EQ(read[i].y, alone.y) << kind << " " << extent << " " << grid[i].y;
            }
            for (size_t first = 0; first < 3; ++first)
                for (size_t count = 0; count <= 9; ++count)
                {
                    // The extra slot past the end keeps its 7 unless a converter writes too far.
                    // Counts of 0 to 9 cover the empty run, whole steps of four, and a remainder
                    // after none, one or two steps.
                    std::vector<glm::vec2> run(count + 1, glm::vec2(7.0f));
                    copy(first, count, run.data());
                    for (size_t i = 0; i < count; ++i)
                    {
                        ASSERT_EQ(run[i], glm::vec2(span[first + i]))
                            << kind << " " << first << " " << count << " " << i;
                    }
                    EXPECT_EQ(run[count], glm::vec2(7.0f)) << kind << " written past the run";
                }
        }
    }
    const glm::vec2 floats[] = {{0.25f, -0.5f}, {1.5f, 2.0f}};
    glm::vec2 copied[2];
    // A span over floats has no scale and hands its values on unchanged.
    TilePointSpan(floats, 2).CopyTo(0, 2, copied);
    EXPECT_EQ(copied[0], floats[0]);
    EXPECT_EQ(copied[1], floats[1]);
}
