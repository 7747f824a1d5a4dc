/*
 * Checks the step from scene description to renderer input: the settings and sky conversions, and
 * the layout and tile cursor derived from the settings. The cursor is reset for a layout and then
 * advanced once per tile; progress is read from the cursor and the same layout.
 */
#include "scene_render/render_desc.h"

#include <gtest/gtest.h>

#include <vector>

// The scene file's defaults as the renderer lays them out.
TEST(RenderLayoutTest, CursorAndProgressWithDefaultSettings)
{
    const RenderLayout layout = MakeRenderLayout(ToRenderSettings(SceneDesc::RenderSettingsDesc()), kMaxRenderSize);
    ASSERT_EQ(layout.width, 800);
    ASSERT_EQ(layout.tilesX, 8);
    ASSERT_EQ(layout.tilesY, 4);
    ASSERT_EQ(layout.sampleCount, 64);

    // 8 by 4 tiles over 64 passes make 2048 steps. A reset cursor counts as step 31, as if a pass
    // before the first had just reached its last tile, so the first advance lands on step 32.
    TileCursor cursor = ResetTileCursor(layout);
    EXPECT_FLOAT_EQ(GetTileProgress(cursor, layout), 31.0f / 2048.0f);

    AdvanceTileCursor(cursor, layout);
    EXPECT_EQ(cursor.tileX, 0);
    EXPECT_EQ(cursor.tileY, 3);
    // 800 / 8 and 600 / 4 give tiles of 100 by 150 pixels, and row 3 starts at 3 * 150 = 450. A
    // pass begins in row 3 and ends in row 0.
    const PixelRect first = GetTileRect(layout, cursor.tileX, cursor.tileY);
    EXPECT_EQ(std::vector<int>({first.x, first.y, first.width, first.height}), std::vector<int>({0, 450, 100, 150}));
    EXPECT_FLOAT_EQ(GetTileProgress(cursor, layout), 32.0f / 2048.0f);

    // 31 more advances complete the 32 tiles of the first pass: step 63, still with a sample
    // counter of 1.
    for (int tile = 2; tile <= 32; ++tile)
        AdvanceTileCursor(cursor, layout);
    EXPECT_EQ(cursor.tileX, 7);
    EXPECT_EQ(cursor.tileY, 0);
    const PixelRect last = GetTileRect(layout, cursor.tileX, cursor.tileY);
    EXPECT_EQ(std::vector<int>({last.x, last.y, last.width, last.height}), std::vector<int>({700, 0, 100, 150}));
    EXPECT_FLOAT_EQ(GetTileProgress(cursor, layout), 63.0f / 2048.0f);
    EXPECT_EQ(cursor.sampleCounter, 1.0f);

    AdvanceTileCursor(cursor, layout);
    EXPECT_EQ(cursor.tileX, 0);
    EXPECT_EQ(cursor.tileY, 3);
    EXPECT_EQ(cursor.sampleCounter, 2.0f);
    EXPECT_EQ(cursor.pingPongIndex, 1);
    EXPECT_FLOAT_EQ(GetTileProgress(cursor, layout), 64.0f / 2048.0f);

    // 63 passes of 32 tiles, plus one: 2017 tiles in all.
    for (int tile = 34; tile <= 2016; ++tile)
        AdvanceTileCursor(cursor, layout);
    EXPECT_LT(GetTileProgress(cursor, layout), 1.0f);
    AdvanceTileCursor(cursor, layout);
    // Exact equality holds because the step is now 31 + 2017 = 2048. It comes on the first tile of
    // pass 64, not on its last.
    EXPECT_EQ(GetTileProgress(cursor, layout), 1.0f);
    EXPECT_EQ(cursor.sampleCounter, 64.0f);
}

TEST(RenderDescTest, EveryFieldReachesTheRenderer)
{
    SceneDesc::RenderSettingsDesc settingsDesc;
    // The fractions show that the conversion neither rounds nor truncates.
    settingsDesc.resolution = glm::vec2(321.5f, 123.25f);
    settingsDesc.tiles = glm::vec2(3.5f, 2.0f);
    settingsDesc.sampleCount = 7;
    settingsDesc.maxDepth = 5;
    const RenderSettings settings = ToRenderSettings(settingsDesc);
    EXPECT_EQ(settings.resolution, settingsDesc.resolution);
    EXPECT_EQ(settings.tiles, settingsDesc.tiles);
    EXPECT_EQ(settings.sampleCount, 7);
    EXPECT_EQ(settings.maxDepth, 5);

    SceneDesc::SkyDesc skyDesc;
    skyDesc.skyColor0 = glm::vec3(0.1f, 0.2f, 0.3f);
    skyDesc.skyColor1 = glm::vec3(0.4f, 0.5f, 0.6f);
    skyDesc.sunColor = glm::vec3(0.7f, 0.8f, 0.9f);
    skyDesc.skyIntensity = 1.5f;
    skyDesc.skyHorizonBlend = 0.25f;
    skyDesc.sunIntensity = 3.5f;
    skyDesc.sunAltitude = 33.0f;
    skyDesc.sunAzimuth = 44.0f;
    // Unbounded here: the renderer bounds what it uses.
    skyDesc.sunRadii = 0.0f;
    const SkyParameters sky = ToSkyParameters(skyDesc);
    EXPECT_EQ(sky.skyColor0, skyDesc.skyColor0);
    EXPECT_EQ(sky.skyColor1, skyDesc.skyColor1);
    EXPECT_EQ(sky.sunColor, skyDesc.sunColor);
    EXPECT_EQ(std::vector<float>({sky.skyIntensity, sky.skyHorizonBlend, sky.sunIntensity, sky.sunAltitude,
                                  sky.sunAzimuth, sky.sunRadii}),
              std::vector<float>({1.5f, 0.25f, 3.5f, 33.0f, 44.0f, 0.0f}));
}
