/*
 * Checks how terrain PNGs become height maps, and how those maps are sampled, copied, stitched and
 * written out. Generated images go through the decoder, and the expected heights follow from the
 * formula that coloured the pixels. The helpers also build a terrain mesh from a copy of the map,
 * so a map that reads well but meshes badly fails too. The tile-level tests cover
 * ParseTerrainTile, which fills a tile's map or logs a refusal, StitchTerrainPair, whose result
 * depends on the order of the pairs, and the cache of parsed tiles.
 */
#include "core/png_decode.h"
#include "mesh_check.h"
#include "support/capture.h"
#include "support/jpeg.h"
#include "support/png.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"
#include "tiler/heightmap.h"
#include "tiler/tile_parser.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>

namespace
{
// Height in metres = column + 100 * row, so samples show where they came from.
std::vector<uint8_t> GridPng(int width, int height)
{
    // Whole metres survive the colour encoding exactly, so tests can compare them with EXPECT_EQ.
    // From column 100 on, heights repeat across rows: (100, 0) and (0, 1) are both 100 m.
    return EncodePng(width, height,
                     [](int column, int row, uint8_t* rgba) { TerrariumColour(column + 100 * row, rgba); });
}

// Key 7, zoom 3 and scale 0.5 are fixed here, and the resampling test expects exactly these values
// back.
Heightmap Decode(const std::vector<uint8_t>& png)
{
    Heightmap map;
    map.Init();
    // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a map.
    EXPECT_TRUE(map.DecodePng(7, 3, png, 0.5f));
    // The mesh is built from a copy, so the cells that build records do not reach the returned map
    // and its cells stay null.
    ExpectSoundTerrain(map);
    return map;
}

// A small map with given heights, row by row.
Heightmap Small(int width, int height, const std::vector<float>& values)
{
    Heightmap map;
    map.Init();
    // The flat image only provides a grid of the right size. Both sides must be powers of two,
    // because the decoder would shrink any other size and Set would then clamp the surplus values
    // onto the last row and column.
    EXPECT_TRUE(
        map.DecodePng(0, 0, EncodePng(width, height, [](int, int, uint8_t* rgba) { TerrariumColour(0, rgba); }), 1.0f));
    // Writing the heights directly keeps them free of the 1/256 m steps of the colour encoding.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            map.Set(column, row, values[static_cast<size_t>(row * width + column)]);
    ExpectSoundTerrain(map);
    return map;
}
} // namespace

TEST(Terrarium, ToMeters)
{
    struct Case
    {
        float r, g, b, meters;
    };
    // Height is r * 256 + g + b / 256 - 32768, so {130, 10, 64} gives 33280 + 10 + 0.25 - 32768 =
    // 522.25. Negative heights become 0: {127, 255, 255} would be -1/256.
    const Case cases[] = {{0, 0, 0, 0},        {128, 0, 0, 0},         {128, 1, 0, 1},
                          {128, 0, 128, 0.5f}, {130, 10, 64, 522.25f}, {255, 255, 255, 32767.99609375f},
                          {127, 255, 255, 0}};
    for (const Case& c : cases)
    {
        float meters = TerrariumToMeters(c.r, c.g, c.b);
        EXPECT_EQ(meters, c.meters) << c.r << " " << c.g << " " << c.b;
        // EXPECT_EQ takes -0.0 for 0.0, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(meters));
    }
}

TEST(Heightmap, DecodeKeepsOrResamplesToPowersOfTwo)
{
    struct Case
    {
        int width, height, outWidth, outHeight;
    };
    // An image is kept only if both sides are powers of two. Otherwise each side drops to the
    // power strictly below it, even a side that already was one: 256 x 260 becomes 128 x 256.
    const Case cases[] = {
        {256, 256, 256, 256}, {260, 260, 256, 256}, {256, 260, 128, 256}, {257, 257, 256, 256}, {2, 3, 1, 2}};
    for (const Case& c : cases)
    {
        Heightmap map = Decode(GridPng(c.width, c.height));
        EXPECT_EQ(map.width, c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(map.height, c.outHeight) << c.width << "x" << c.height;
        EXPECT_EQ(map.tileKey, 7u);
        EXPECT_EQ(map.zoom, 3);
        EXPECT_EQ(map.heightScale, 0.5f);
        EXPECT_EQ(map.cells, nullptr);
    }

    // Kept as is: row 0 is the image's top row.
    Heightmap kept = Decode(GridPng(256, 256));
    EXPECT_EQ(kept.Get(5, 0), 5.0f);
    EXPECT_EQ(kept.Get(0, 3), 300.0f);

    // 260 to 256 steps through the old grid at 259/260 columns per sample: output column 255
    // lies at old column 254.019, between 254 and 255.
    Heightmap resampled = Decode(GridPng(260, 260));
    EXPECT_NEAR(resampled.Get(255, 0), 255.0f * 259.0f / 260.0f, 1e-3f);
    EXPECT_EQ(resampled.Get(0, 0), 0.0f);
    // The tolerance is wider than for columns because neighbouring floats near 25402 are already
    // about 0.002 apart.
    EXPECT_NEAR(resampled.Get(0, 255), 100.0f * 255.0f * 259.0f / 260.0f, 0.01f);
}

TEST(Heightmap, SamplingAndClamping)
{
    Heightmap map = Small(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(map.SampleBilinear(0, 0), 1.0f);
    EXPECT_EQ(map.SampleBilinear(1, 1), 4.0f);
    // Coordinates are clamped to 0..1, so (-3, 7) reads the bottom left corner.
    EXPECT_EQ(map.SampleBilinear(-3, 7), 3.0f);
    // NaN counts as 0, so it never turns into an arbitrary index.
    EXPECT_EQ(map.SampleBilinear(NAN, NAN), 1.0f);
    // The centre weighs the four heights equally, 10 / 4 = 2.5, and the scaled variant multiplies
    // that by its last argument.
    EXPECT_FLOAT_EQ(map.SampleBilinear(0.5f, 0.5f), 2.5f);
    EXPECT_FLOAT_EQ(map.SampleBilinearScaled(0.5f, 0.5f, 2.0f), 5.0f);

    EXPECT_EQ(map.Get(-5, 1), 3.0f);
    EXPECT_EQ(map.Get(12, 12), 4.0f);
    // Set clamps as Get does, so this writes (0, 1). The nearest sample of 15 further down relies
    // on this 30.
    map.Set(-1, 9, 30.0f);
    EXPECT_EQ(map.Get(0, 1), 30.0f);

    // Nearest sampling answers 0 until the terrain mesh has recorded cells.
    EXPECT_EQ(map.SampleNearest(1, 1, 2.0f), 0.0f);
    TerrainCell cell{};
    // The first SetCell allocates the cell array, and the next call clamps (5, -1) to (1, 0).
    map.SetCell(0, 0, cell);
    map.SetCell(5, -1, cell);
    ASSERT_NE(map.cells, nullptr);
    map.heightScale = 0.25f;
    // The result is height * argument * heightScale, here 1 * 2 * 0.25.
    EXPECT_EQ(map.SampleNearest(0, 0, 2.0f), 0.5f);
    EXPECT_EQ(map.SampleNearest(1, 1, 2.0f), 2.0f);
    // (0.2, 0.9) is nearest to column 0, row 1, which now holds 30: 30 * 2 * 0.25 = 15.
    EXPECT_EQ(map.SampleNearest(0.2f, 0.9f, 2.0f), 15.0f);

    // Without heights, reads give 0, writes are dropped and resampling reports failure. SetCell
    // must not allocate cells for a map that has no grid.
    Heightmap empty;
    empty.Init();
    empty.Set(0, 0, 5.0f);
    empty.SetCell(0, 0, cell);
    EXPECT_EQ(empty.Get(0, 0), 0.0f);
    EXPECT_EQ(empty.SampleBilinear(0.5f, 0.5f), 0.0f);
    EXPECT_EQ(empty.SampleNearest(0.5f, 0.5f, 1.0f), 0.0f);
    EXPECT_EQ(empty.cells, nullptr);
    EXPECT_FALSE(empty.Resample(2, 2));
}

TEST(Heightmap, CopiesAreDeepAndMovesEmptyTheSource)
{
    Heightmap source = Small(2, 2, {1, 2, 3, 4});
    TerrainCell cell{};
    cell.vertices[0] = glm::vec3(0.5f, 1.0f, 0.5f);
    source.SetCell(1, 1, cell);

    Heightmap copy = source;
    copy.Set(0, 0, 100.0f);
    EXPECT_EQ(source.Get(0, 0), 1.0f);
    ASSERT_NE(copy.cells, nullptr);
    EXPECT_NE(copy.cells, source.cells);
    // Cells lie row by row, so (1, 1) in a map two wide is index 1 * 2 + 1 = 3.
    EXPECT_EQ(copy.cells[3].vertices[0], cell.vertices[0]);

    Heightmap assigned;
    assigned = copy;
    EXPECT_EQ(assigned.Get(0, 0), 100.0f);

    Heightmap moved = std::move(copy);
    EXPECT_EQ(moved.Get(0, 0), 100.0f);
    // The moved-from map is read on purpose: its pointers must be null so that two maps do not own
    // the same arrays.
    EXPECT_EQ(copy.heights, nullptr);
    EXPECT_EQ(copy.cells, nullptr);
    EXPECT_EQ(copy.width, 0);
    EXPECT_EQ(copy.heightScale, 0.0f);

    moved.Release();
    EXPECT_EQ(moved.heights, nullptr);
    EXPECT_EQ(moved.Get(0, 0), 0.0f);
}

TEST(Heightmap, BrokenAndOversizedImagesAreRefused)
{
    std::vector<uint8_t> valid = GridPng(4, 4);
    std::vector<uint8_t> truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2));

    // A valid header claiming 8000 x 8000 pixels, which the image library would decode: refused from
    // the header, before decoding.
    std::vector<uint8_t> oversized = WithPngSize(valid, 8000, 8000);
    int width = 0, height = 0;
    // Shows that the patched header still parses, so the refusal below is about size and not about
    // a broken header.
    ASSERT_TRUE(ReadPngSize(oversized.data(), oversized.size(), width, height));
    ASSERT_EQ(width, 8000);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        // Left empty, it means that only the closing "Failed to load" line is logged.
        const char* because = "";
    };
    // This colour is 0 m, so images filled with it are valid terrain and only their size can get
    // them refused.
    const uint8_t sea[4] = {128, 0, 0, 255};
    const Case cases[] = {
        {"empty", {}},
        {"not an image", {'h', 'e', 'l', 'l', 'o'}, "Terrain image refused: not a PNG\n"},
        // The image library would read it as terrain; only PNG may reach it.
        {"jpeg", EncodeJpeg(16, 16, [](int, int, uint8_t* rgb) { rgb[0] = 128; }),
         "Terrain image refused: not a PNG\n"},
        {"truncated", truncated, "PNG image refused: the file ends early\n"},
        // Refused from its chunk headers, before any of it is read.
        {"image data claimed 2 GiB long", PngClaimingHugeIdat(),
         "PNG image refused: its image data are more than 8 x 8 pixels can need\n"},
        {"oversized", oversized, "Terrain image of 8000 x 8000 pixels refused: more than 512 a side\n"},
        // Valid images just past the side limit, and one of 4096 x 4096 in 65 KB.
        {"wide", EncodeUniformPng(kHeightmapMaxSide + 1, 4, sea),
         "Terrain image of 513 x 4 pixels refused: more than 512 a side\n"},
        {"tall", EncodeUniformPng(4, kHeightmapMaxSide + 1, sea),
         "Terrain image of 4 x 513 pixels refused: more than 512 a side\n"},
        {"huge", EncodeUniformPng(4096, 4096, sea),
         "Terrain image of 4096 x 4096 pixels refused: more than 512 a side\n"},
        {"one pixel", GridPng(1, 1)},
        {"one column", GridPng(1, 8)},
        {"one row", GridPng(8, 1)},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        TerrainTile terrain;
        terrain.tile.Init(9, 4, 5);
        EXPECT_FALSE(ParseTerrainTile(c.bytes, terrain.tile, terrain)) << c.name;
        EXPECT_EQ(terrain.heightmap.heights, nullptr) << c.name;
        // The whole log is compared, so an additional or repeated message fails as well.
        EXPECT_EQ(log.Text(), std::string(c.because) + "Failed to load terrain tile 9 4 5\n") << c.name;
    }
    // The largest accepted side decodes.
    Heightmap largest;
    // Together with the 513 pixel cases this pins the limit as inclusive.
    ASSERT_TRUE(largest.DecodePng(0, 0, EncodeUniformPng(kHeightmapMaxSide, kHeightmapMaxSide, sea), 1.0f));
    EXPECT_EQ(largest.width, kHeightmapMaxSide);

    // Every prefix of a small PNG is handled.
    for (size_t length = 0; length < valid.size(); ++length)
    {
        // The prefix gets a vector of its own, so the bytes after the cut are not there to be read
        // by mistake.
        std::vector<uint8_t> prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
        Heightmap map;
        // Whether a prefix decodes does not matter here, only that what it leaves is sound.
        (void)map.DecodePng(0, 0, prefix, 1.0f);
        ExpectSoundTerrain(map);
    }
}

TEST(TileParser, TerrainTileRecordsKeyZoomAndScale)
{
    TerrainTile terrain;
    terrain.tile.Init(5, 6, 4);
    ASSERT_TRUE(ParseTerrainTile(GridPng(256, 256), terrain.tile, terrain));
    ExpectSoundTerrain(terrain.heightmap);
    // The key holds x in the low 32 bits and y in the high 32.
    EXPECT_EQ(terrain.heightmap.tileKey, 5u | (6ull << 32));
    EXPECT_EQ(terrain.heightmap.zoom, 4);
    EXPECT_EQ(terrain.heightmap.heightScale, static_cast<float>(terrain.tile.scale));
}

TEST(Heightmap, WriteImageSpansBlackToWhite)
{
    TempDir dir;
    Heightmap map = Small(2, 2, {10, 20, 30, 40});
    std::string path = dir.File("heights.png");
    ASSERT_TRUE(map.WriteImage(path.c_str()));
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels gives four bytes a pixel whatever the file stores, so the last pixel,
    // the highest point, starts at byte 12.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 255);
    EXPECT_EQ(pixels[12], 255);
    EXPECT_EQ(pixels[13], 255);
    stbi_image_free(pixels);

    Heightmap empty;
    EXPECT_FALSE(empty.WriteImage(path.c_str()));
}

TEST(TileParser, StitchingEvensOutSharedEdges)
{
    TerrainTile left, right, below;
    // Right shares left's right edge and below shares its bottom edge.
    left.tile.Init(2, 2, 3);
    right.tile.Init(3, 2, 3);
    below.tile.Init(2, 3, 3);
    left.heightmap = Small(2, 2, {1, 2, 3, 4});
    right.heightmap = Small(2, 2, {10, 20, 30, 40});
    below.heightmap = Small(2, 2, {100, 200, 300, 400});

    // Every ordered pair, as the seam pass visits them.
    std::vector<TerrainTile*> tiles = {&left, &right, &below};
    // Only the order with the left or upper tile first has an effect. If (right, left) averaged
    // too, right's 17 would be mixed with the 108.5 that left holds by then.
    for (TerrainTile* p : tiles)
        for (TerrainTile* q : tiles)
            if (p != q)
                StitchTerrainPair(*p, *q);

    EXPECT_EQ(left.heightmap.Get(1, 0), 6.0f);
    EXPECT_EQ(right.heightmap.Get(0, 0), 6.0f);
    EXPECT_EQ(right.heightmap.Get(0, 1), 17.0f);
    EXPECT_EQ(right.heightmap.Get(1, 1), 40.0f);
    // The bottom edge meets the top of the tile below, using the side seam already averaged.
    EXPECT_EQ(left.heightmap.Get(0, 1), 51.5f);
    EXPECT_EQ(below.heightmap.Get(0, 0), 51.5f);
    // Three tiles meet at this corner, so order matters: (4 + 30) / 2 = 17 with right, then (17 +
    // 200) / 2 = 108.5 with below, while right keeps 17.
    EXPECT_EQ(left.heightmap.Get(1, 1), 108.5f);
    EXPECT_EQ(below.heightmap.Get(1, 0), 108.5f);
    EXPECT_EQ(below.heightmap.Get(1, 1), 400.0f);

    // A second pass leaves the stitched edges as they are.
    for (TerrainTile* p : tiles)
        for (TerrainTile* q : tiles)
            if (p != q)
                StitchTerrainPair(*p, *q);
    EXPECT_EQ(left.heightmap.Get(1, 0), 6.0f);
    EXPECT_EQ(below.heightmap.Get(0, 0), 51.5f);

    // A tile without heights changes nothing and is not written.
    TerrainTile missing;
    // This tile lies directly right of the right tile, so their edge would be averaged if it had
    // heights.
    missing.tile.Init(4, 2, 3);
    StitchTerrainPair(right, missing);
    EXPECT_EQ(right.heightmap.Get(1, 0), 20.0f);
    EXPECT_EQ(missing.heightmap.heights, nullptr);
}

TEST(TileParser, PutParsedTileKeepsTheFirstTile)
{
    ParsedTileCache cache;
    std::mutex mutex;
    ParsedTile first;
    first.layers.push_back({"first", {TileFeature()}});
    ParsedTile second;
    second.layers.push_back({"second", {}});

    PutParsedTile(cache, mutex, "src/1/2/3", first);
    // The address is kept to show that the second put neither replaces nor moves the stored tile.
    const ParsedTile* stored = &cache.at("src/1/2/3");
    PutParsedTile(cache, mutex, "src/1/2/3", second);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(&cache.at("src/1/2/3"), stored);
    EXPECT_EQ(stored->layers.at(0).name, "first");
    EXPECT_EQ(stored->layers.at(0).features.size(), 1u);
    // The caller's tile is still intact after being stored.
    EXPECT_EQ(first.layers.at(0).name, "first");
}
