#include "ui/state/tile_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
struct RangeCase
{
    glm::vec2 min;
    glm::vec2 max;
    int zoom;
    TileRange expected;
};
} // namespace

TEST(TileRange, CornersInAnyOrder)
{
    // The default selection at zoom 14 covers columns 4823 and 4824 of row 6160.
    const glm::vec2 sw(-74.02007f, 40.699898f);
    const glm::vec2 ne(-74.0007f, 40.713707f);
    const glm::vec2 nw(sw.x, ne.y);
    const glm::vec2 se(ne.x, sw.y);
    const TileRange grid{4823, 6160, 14, 2, 1};
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<RangeCase> cases = {
        {sw, ne, 14, grid},
        {ne, sw, 14, grid},
        {nw, se, 14, grid},
        {se, nw, 14, grid},
        // One point is one tile.
        {sw, sw, 14, {4823, 6160, 14, 1, 1}},
        {sw, ne, 15, {9646, 12320, 15, 3, 2}},
        {sw, ne, 0, {0, 0, 0, 1, 1}},
        // The whole world at zoom 2: longitude 180 is the last column, the poles the edge rows.
        {{-180.0f, 89.9f}, {180.0f, -89.9f}, 2, {0, 0, 2, 4, 4}},
        {{180.0f, -90.0f}, {-180.0f, 90.0f}, 2, {0, 0, 2, 4, 4}},
        {{-inf, inf}, {inf, -inf}, 1, {0, 0, 1, 2, 2}},
        // Zooms beyond the tile math's range are held to it.
        {sw, sw, -3, {0, 0, 0, 1, 1}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SceneDesc::MapSelectionDesc selection;
        selection.min = cases[i].min;
        selection.max = cases[i].max;
        selection.zoom = cases[i].zoom;
        const TileRange range = ComputeTileRange(selection);
        const TileRange& e = cases[i].expected;
        EXPECT_TRUE(range == e) << "case " << i << ": " << range.tileX << " " << range.tileY << " " << range.zoom << " "
                                << range.tilesX << " " << range.tilesY;
    }
}

TEST(TileRange, ZoomOneMoreRoughlyQuadruplesTheTiles)
{
    SceneDesc::MapSelectionDesc selection;
    selection.min = {-74.3f, 40.9f};
    selection.max = {-73.7f, 40.5f};
    selection.zoom = 12;
    const TileRange coarse = ComputeTileRange(selection);
    selection.zoom = 13;
    const TileRange fine = ComputeTileRange(selection);
    EXPECT_GE(fine.TileCount(), 3 * coarse.TileCount());
    EXPECT_LE(fine.TileCount(), 5 * coarse.TileCount());
}
