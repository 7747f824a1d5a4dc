#include "render/render_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
RenderSettings Settings(float width, float height, float tilesX, float tilesY, int samples, int maxDepth = 2)
{
    RenderSettings settings;
    settings.resolution = glm::vec2(width, height);
    settings.tiles = glm::vec2(tilesX, tilesY);
    settings.sampleCount = samples;
    settings.maxDepth = maxDepth;
    return settings;
}
} // namespace

TEST(RenderLayoutTest, LastColumnAndRowTakeTheRemainder)
{
    const RenderLayout layout = MakeRenderLayout(Settings(810, 601, 8, 4, 1), kMaxRenderSize);
    EXPECT_EQ(layout.tileWidth, 101);
    EXPECT_EQ(layout.tileHeight, 150);
    const PixelRect right = GetTileRect(layout, 7, 0);
    EXPECT_EQ(std::vector<int>({right.x, right.width}), std::vector<int>({707, 103}));
    const PixelRect top = GetTileRect(layout, 0, 3);
    EXPECT_EQ(std::vector<int>({top.y, top.height}), std::vector<int>({450, 151}));
    // The tiles cover the image exactly.
    EXPECT_EQ(right.x + right.width, 810);
    EXPECT_EQ(top.y + top.height, 601);
}

TEST(RenderLayoutTest, SettingsFromAFileAreBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        RenderSettings settings;
        int32_t maxImageSize;
        RenderLayout expected; // width, height, tilesX, tilesY, tileWidth, tileHeight, samples, depth
    };
    const Case cases[] = {
        {Settings(0, -5, 8, 4, 0, -1), kMaxRenderSize, {1, 1, 1, 1, 1, 1, 1, 0}},
        {Settings(nan, 1e9f, nan, 1e9f, -3, 99), kMaxRenderSize, {1, 8192, 1, 8192, 1, 1, 1, 16}},
        {Settings(100000, 600.9f, 0.5f, 3.9f, 5, 16), 4096, {4096, 600, 1, 3, 4096, 200, 5, 16}},
        {Settings(64, 48, 100, 2, 2, 0), kMaxRenderSize, {64, 48, 64, 2, 1, 24, 2, 0}},
    };
    for (const Case& c : cases)
    {
        const RenderLayout layout = MakeRenderLayout(c.settings, c.maxImageSize);
        EXPECT_TRUE(layout == c.expected)
            << layout.width << "x" << layout.height << " tiles " << layout.tilesX << "x" << layout.tilesY << " samples "
            << layout.sampleCount << " depth " << layout.maxDepth;
    }

    SkyParameters sky;
    sky.sunRadii = 0.0f;
    sky.skyHorizonBlend = -2.0f;
    SkyParameters bounded = BoundSky(sky);
    EXPECT_EQ(bounded.sunRadii, kMinSunRadii);
    EXPECT_EQ(bounded.skyHorizonBlend, 0.0f);
    sky.sunRadii = 720.0f;
    sky.skyHorizonBlend = nan;
    bounded = BoundSky(sky);
    EXPECT_EQ(bounded.sunRadii, kMaxSunRadii);
    EXPECT_EQ(bounded.skyHorizonBlend, 0.0f);

    // The product in floats would be 16 bytes short.
    EXPECT_EQ(ReadbackBytes(4097, 4097, 16), size_t{4097} * 4097 * 16);
}

TEST(RenderLayoutTest, TraceBandsAndPiecesFitTheBudget)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto rect = [](int32_t width, int32_t height) {
        PixelRect tile;
        tile.width = width;
        tile.height = height;
        return tile;
    };

    // Bands: whole rows of blocks, at least 524,288 pixels where the tile has them and as many as the
    // budget affords; one row of blocks while the cost is unknown.
    struct BandCase
    {
        PixelRect tile;
        double secondsPerPixel;
        double budget;
        std::vector<int32_t> rows;
    };
    const BandCase bands[] = {
        {rect(100, 150), 4.5e-6, 0.02, {150}}, // the default tile is one band
        {rect(1600, 100), 1.2e-6, 0.02, {100}},
        {rect(4000, 400), 1.2e-6, 0.02, {144, 144, 112}},
        // More rows when the budget affords them, in whole rows of blocks: a row of tiles at
        // 0.36 s is one band, a tile of 1.6 million pixels at 0.8 s bands of 35 rows of blocks.
        {rect(800, 150), 3e-6, 0.5, {150}},
        {rect(1600, 1000), 5e-7, 0.45, {560, 440}},
        {rect(1600, 100), 1.2e-6, 0.0, {100}}, // no budget: the whole tile
        {rect(1600, 100), 0.0, 0.02, std::vector<int32_t>(7, 16)},
        {rect(40000, 40), 1.0, 0.02, {16, 16, 8}},
        {rect(1, 1), 1.0, 0.02, {1}},
    };
    for (const BandCase& c : bands)
    {
        SCOPED_TRACE(testing::Message() << c.tile.width << " x " << c.tile.height << ", " << c.secondsPerPixel
                                        << " s/px, budget " << c.budget);
        std::vector<int32_t> rows;
        for (int32_t top = 0; top < c.tile.height && rows.size() < 100; top += rows.back())
            rows.push_back(TraceBandRows(c.tile, top, c.secondsPerPixel, c.budget));
        if (c.secondsPerPixel == 0.0)
            rows.back() = 16; // the last band of an unknown cost takes the 4 rows left
        EXPECT_EQ(rows, c.rows);
    }
    EXPECT_EQ(TraceBandRows(rect(1600, 100), 96, 0.0, 0.02), 4);

    // Pieces of a band: within the budget at the measured cost, at least 1, at most one block.
    struct PieceCase
    {
        PixelRect band;
        double secondsPerPixel;
        double budget;
        int32_t pieces;
    };
    const PieceCase pieces[] = {
        {rect(100, 150), 4.5e-6, 0.0, 1}, // no budget: the whole band
        {rect(100, 150), 4.5e-6, -1.0, 1},
        {rect(100, 150), 4.5e-6, nan, 1},
        {rect(100, 150), 1e-6, 0.02, 1},   // 15 ms fits
        {rect(100, 150), 4.5e-6, 0.02, 4}, // 67.5 ms in pieces of at most 20
        {rect(1600, 48), 1.2e-6, 0.02, 5}, // a band of 1600 x 1600 at 3 s a tile
        {rect(100, 150), 1.0, 0.02, 70},   // at most one 16-pixel block each: 7 x 10
        // No usable measure: pieces of at most 16 blocks over the band.
        {rect(100, 16), inf, 0.02, 1},
        {rect(100, 16), nan, 0.02, 1},
        {rect(100, 16), 0.0, 0.02, 1},
        {rect(800, 16), 0.0, 0.02, 4},
        {rect(1600, 16), -1.0, 0.02, 7},
        {rect(8096, 16), 1e300, 0.02, 506},
        {rect(1, 1), 1.0, 0.02, 1},
    };
    for (const PieceCase& c : pieces)
    {
        SCOPED_TRACE(testing::Message() << c.band.width << " x " << c.band.height << ", " << c.secondsPerPixel
                                        << " s/px, budget " << c.budget);
        EXPECT_EQ(TracePieceCount(c.band, c.secondsPerPixel, c.budget), c.pieces);
    }

    // The pieces of a band cover it exactly once, block by block. Over a band of whole rasteriser
    // bins each piece shares its blocks out evenly over the bins, so that one of no more blocks than
    // bins has each in a bin of its own, and spreads over the band's width.
    for (const PixelRect& band : {rect(83, 37), rect(768, 128), rect(1000, 150)})
        for (const int32_t count : {1, 4, 25, 70})
        {
            // TracePieceCount gives no more pieces than blocks.
            if (count > TracePieceBlocks(band))
                continue;
            SCOPED_TRACE(testing::Message() << band.width << " x " << band.height << " in " << count);
            const bool wholeBins = band.width % kRasterBinPixels == 0 && band.height % kRasterBinPixels == 0;
            const int32_t binsX = (band.width + kRasterBinPixels - 1) / kRasterBinPixels;
            const int32_t bins = binsX * ((band.height + kRasterBinPixels - 1) / kRasterBinPixels);
            std::vector<int> covered(static_cast<size_t>(band.width * band.height), 0);
            for (int32_t index = 0; index < count; ++index)
            {
                const std::vector<PixelRect> blocks = TracePieceRects(band, count, index);
                ASSERT_FALSE(blocks.empty()) << "piece " << index;
                std::vector<int> perBin(static_cast<size_t>(bins), 0);
                int32_t left = band.width;
                int32_t right = 0;
                for (const PixelRect& block : blocks)
                {
                    ++perBin[static_cast<size_t>(block.y / kRasterBinPixels * binsX + block.x / kRasterBinPixels)];
                    left = std::min(left, block.x);
                    right = std::max(right, block.x + block.width);
                    for (int32_t y = block.y; y < block.y + block.height; ++y)
                        for (int32_t x = block.x; x < block.x + block.width; ++x)
                            ++covered[static_cast<size_t>(y * band.width + x)];
                }
                const auto [fewest, most] = std::minmax_element(perBin.begin(), perBin.end());
                if (wholeBins)
                {
                    EXPECT_LE(*most - *fewest, 1) << "piece " << index;
                }
                if (blocks.size() >= 4)
                {
                    EXPECT_GE(right - left, band.width / 2) << "piece " << index;
                }
            }
            EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), band.width * band.height);
        }
    EXPECT_EQ(TracePieceRects(rect(83, 37), 1, 0).size(), size_t{6 * 3});
    EXPECT_TRUE(TracePieceRects(rect(83, 37), 0, 0).empty());
    EXPECT_TRUE(TracePieceRects(rect(83, 37), 4, 4).empty());
}

TEST(RenderLayoutTest, DrawsJoinTilesOfARowUpToTheirPixels)
{
    // 800 x 600 in 8 x 4 tiles of 100 x 150; 810 x 600 has columns of 101 and a last one of 103.
    const RenderLayout layout = MakeRenderLayout(Settings(800, 600, 8, 4, 4), kMaxRenderSize);
    const RenderLayout wide = MakeRenderLayout(Settings(810, 600, 8, 4, 4), kMaxRenderSize);
    const RenderLayout many = MakeRenderLayout(Settings(4000, 100, 40, 1, 4), kMaxRenderSize);
    const RenderLayout single = MakeRenderLayout(Settings(800, 600, 8, 4, 1), kMaxRenderSize);
    auto at = [](int32_t x, int32_t y, float pass) {
        TileCursor cursor;
        cursor.tileX = x;
        cursor.tileY = y;
        cursor.sampleCounter = pass;
        return cursor;
    };
    struct Case
    {
        const char* name;
        const RenderLayout& layout;
        TileCursor first;
        int64_t drawPixels;
        int32_t tiles;
    };
    const Case cases[] = {
        {"the rest of the row", layout, at(0, 3, 1), kDrawPixels, 8},
        {"from the middle of a row", layout, at(5, 1, 2), kDrawPixels, 3},
        {"the last tile", layout, at(7, 0, 2), kDrawPixels, 1},
        {"enough pixels after three tiles", layout, at(0, 3, 1), 3 * 15000 - 1, 3},
        {"exactly enough pixels", layout, at(0, 3, 1), 2 * 15000, 2},
        {"no joining", layout, at(2, 3, 1), 0, 1},
        {"the wider last tile", wide, at(6, 3, 1), kDrawPixels, 2},
        {"no more than a draw carries", many, at(0, 0, 1), kDrawPixels * 100, kMaxDrawTiles},
        {"the pass that only ends the render", layout, at(0, 3, 4), kDrawPixels, 1},
        {"the last pass before it", layout, at(0, 3, 3), kDrawPixels, 8},
        {"one sample: the first pass is the render", single, at(0, 3, 1), kDrawPixels, 8},
        {"one sample: the pass that ends it", single, at(0, 3, 2), kDrawPixels, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrawTileCount(c.layout, c.first, c.drawPixels), c.tiles) << c.name;
}

TEST(RenderLayoutTest, DisplayScaleIsTheMeanOfTheCompletedPasses)
{
    EXPECT_EQ(GetDisplayScale(1.0f), 1.0f); // nothing complete yet
    EXPECT_EQ(GetDisplayScale(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(GetDisplayScale(3.0f), 0.5f);
    EXPECT_FLOAT_EQ(GetDisplayScale(65.0f), 1.0f / 64.0f);
    // One sample requested: finished at counter 2 with one complete pass at full brightness.
    const RenderLayout one = MakeRenderLayout(Settings(64, 48, 2, 2, 1), kMaxRenderSize);
    TileCursor cursor = ResetTileCursor(one);
    for (int tile = 0; tile < 5; ++tile)
        AdvanceTileCursor(cursor, one);
    EXPECT_GE(GetTileProgress(cursor, one), 1.0f);
    EXPECT_EQ(GetDisplayScale(cursor.sampleCounter), 1.0f);
}
